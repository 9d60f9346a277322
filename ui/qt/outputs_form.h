#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/settings_form.h"

class QLabel;
class QPushButton;

namespace q7341 {

/// The outputs' settings as the driver describes them, to choose in the
/// details window: a control for each (the outputs as boxes to tick, each
/// network as "name (addresses)"), with its help, and the driver's words
/// beside a value it refused. Apply hands the changes back.
class OutputsForm final : public QWidget {
  Q_OBJECT

 public:
  /// `apply` hands the chosen values back and says what became of them.
  using Apply = std::function<SettingsApplied(const SettingsForm& form,
                                              const std::map<std::string, std::string>& values)>;

  OutputsForm(Apply apply, QWidget* parent = nullptr);

  /// Shows `form`, with the values it holds.
  void Show(const SettingsForm& form);
  /// Each field's id and the value its control holds now.
  std::map<std::string, std::string> Values() const;
  /// The words of the last Apply.
  QString Outcome() const;
  QPushButton* ApplyButton() const { return m_apply_button; }

 signals:
  /// The driver took a change: the form is shown anew by its owner.
  void Taken();

 private:
  struct Control {
    SettingFieldView field;
    QWidget* widget = nullptr;    // the control (or the boxes' frame)
    std::vector<QWidget*> boxes;  // for the outputs: a box each
    QLabel* message = nullptr;    // the driver's words when it refused
  };

  void ApplyChanges();
  std::string ValueOf(const Control& control) const;

  Apply m_apply;
  SettingsForm m_form;
  std::vector<Control> m_controls;
  QWidget* m_fields = nullptr;
  QPushButton* m_apply_button = nullptr;
  QLabel* m_outcome = nullptr;
  QLabel* m_file = nullptr;
};

}  // namespace q7341
