#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "ui/qt/outputs_form.h"
#include "ui/settings_form.h"

class QPlainTextEdit;

namespace q7341 {

/// The status line's details: everything the driver tells of where the
/// levels go, kept up to date while it is open, with a button that copies
/// it for a support request; beside it, where the driver has them, the
/// outputs' settings to choose. Esc and the close button close it. It
/// opens beside the panel, never over it.
class StatusDetails final : public QDialog {
  Q_OBJECT

 public:
  /// `settings` gives the driver's form (nullopt: none is shown), `apply`
  /// hands what the user chose back to it.
  StatusDetails(QWidget* parent, std::function<std::optional<SettingsForm>()> settings,
                OutputsForm::Apply apply);

  /// Shows `details`, keeping the reader's place.
  void SetDetails(const QString& details);
  QString Details() const;
  /// The outputs' form; null with a driver that has none.
  OutputsForm* Form() const { return m_form; }
  /// Shows the driver's settings anew (after a change, or a hand edit).
  void ReloadSettings();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPlainTextEdit* m_text = nullptr;
  OutputsForm* m_form = nullptr;
  std::function<std::optional<SettingsForm>()> m_settings;
  bool m_placed = false;
};

}  // namespace q7341
