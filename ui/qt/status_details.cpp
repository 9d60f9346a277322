#include "ui/qt/status_details.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextOption>
#include <QVBoxLayout>

#include "ui/layout.h"

namespace q7341 {

StatusDetails::StatusDetails(QWidget* parent, std::function<std::optional<SettingsForm>()> settings,
                             OutputsForm::Apply apply)
    : QDialog(parent), m_settings(std::move(settings)) {
  setWindowTitle(tr(layout::kStatusDetailsTitle));
  m_text = new QPlainTextEdit(this);
  m_text->setReadOnly(true);
  // Lines wrap to the window: nothing to scroll sideways for.
  m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_text->setAccessibleName(tr(layout::kStatusDetailsTitle));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* copy = buttons->addButton(tr(layout::kStatusCopyText), QDialogButtonBox::ActionRole);
  copy->setAutoDefault(false);
  connect(copy, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(Details()); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* sides = new QHBoxLayout;
  sides->addWidget(m_text, 3);
  const std::optional<SettingsForm> form = m_settings ? m_settings() : std::nullopt;
  if (form) {
    m_form = new OutputsForm(std::move(apply), this);
    m_form->Show(*form);
    connect(m_form, &OutputsForm::Taken, this, &StatusDetails::ReloadSettings);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(m_form);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(tr(layout::kOutputsFormTitle));
    sides->addWidget(scroll, 2);
  }
  auto* column = new QVBoxLayout(this);
  column->addLayout(sides);
  column->addWidget(buttons);
  // Room for a line of an output's details at the panel's font, and the form.
  resize(fontMetrics().averageCharWidth() * (form ? 130 : 80), fontMetrics().height() * 30);
  setTabOrder(m_text, m_form != nullptr ? static_cast<QWidget*>(m_form) : copy);
}

void StatusDetails::SetDetails(const QString& details) {
  if (details == Details()) return;
  const int scrolled = m_text->verticalScrollBar()->value();
  m_text->setPlainText(details);
  m_text->verticalScrollBar()->setValue(scrolled);
}

QString StatusDetails::Details() const { return m_text->toPlainText(); }

void StatusDetails::ReloadSettings() {
  if (m_form == nullptr || !m_settings) return;
  if (const std::optional<SettingsForm> form = m_settings()) m_form->Show(*form);
}

void StatusDetails::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_placed || parentWidget() == nullptr) return;
  m_placed = true;
  // Beside the panel, where both can be seen: to its right, else to its
  // left, else below it.
  const QRect panel = parentWidget()->window()->frameGeometry();
  const QScreen* screen = parentWidget()->screen();
  const QRect room = screen != nullptr ? screen->availableGeometry() : QRect();
  const int gap = fontMetrics().averageCharWidth();
  QPoint at(panel.right() + gap, panel.top());
  if (!room.isNull() && at.x() + frameGeometry().width() > room.right()) {
    at = QPoint(panel.left() - gap - frameGeometry().width(), panel.top());
    if (at.x() < room.left()) at = QPoint(panel.left(), panel.bottom() + gap);
  }
  move(at);
}

}  // namespace q7341
