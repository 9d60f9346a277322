#include "ui/qt/status_details.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/layout.h"

namespace q7341 {

StatusDetails::StatusDetails(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr(layout::kStatusDetailsTitle));
  m_text = new QPlainTextEdit(this);
  m_text->setReadOnly(true);
  m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_text->setAccessibleName(tr(layout::kStatusDetailsTitle));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* copy = buttons->addButton(tr(layout::kStatusCopyText), QDialogButtonBox::ActionRole);
  copy->setAutoDefault(false);
  connect(copy, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(Details()); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* column = new QVBoxLayout(this);
  column->addWidget(m_text);
  column->addWidget(buttons);
  // Room for a line of an output's details at the panel's font.
  resize(fontMetrics().averageCharWidth() * 80, fontMetrics().height() * 24);
}

void StatusDetails::SetDetails(const QString& details) {
  if (details == Details()) return;
  const int scrolled = m_text->verticalScrollBar()->value();
  m_text->setPlainText(details);
  m_text->verticalScrollBar()->setValue(scrolled);
}

QString StatusDetails::Details() const { return m_text->toPlainText(); }

}  // namespace q7341
