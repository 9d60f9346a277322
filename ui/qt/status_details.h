#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace q7341 {

/// The status line's details: everything the driver tells of where the
/// levels go, kept up to date while it is open, with a button that copies
/// it for a support request. Esc and the close button close it.
class StatusDetails final : public QDialog {
  Q_OBJECT

 public:
  explicit StatusDetails(QWidget* parent);

  /// Shows `details`, keeping the reader's place.
  void SetDetails(const QString& details);
  QString Details() const;

 private:
  QPlainTextEdit* m_text = nullptr;
};

}  // namespace q7341
