/*
 * Builds a settings form at run time from the SettingsForm it is given, reads the chosen values
 * back as strings keyed by field id, and hands them to the callback taken at construction. Show
 * rebuilds the controls, and ApplyChanges collects them through Values and ValueOf, then shows
 * refusals beside their fields and the result beside the button. When a change is taken it emits
 * Taken, whose handler may call Show again while ApplyChanges is still running. The button, the
 * outcome and the file line lie outside the rebuilt part, so they survive this.
 */
#include "ui/qt/outputs_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/layout.h"

namespace q7341 {
namespace {

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label whose words wrap: nothing in the form scrolls sideways.
QLabel* Words(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

OutputsForm::OutputsForm(Apply apply, QWidget* parent)
    : QWidget(parent), m_apply(std::move(apply)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // An empty placeholder, so that Show can delete and replace m_fields in the same way on its
  // first call as on later ones.
  m_fields = new QWidget(this);
  column->addWidget(m_fields);
  m_apply_button = new QPushButton(tr(layout::kOutputsApplyText), this);
  // Inside a QDialog a push button is auto-default unless told otherwise, and Enter in a text
  // field could then press Apply.
  m_apply_button->setAutoDefault(false);
  connect(m_apply_button, &QPushButton::clicked, this, &OutputsForm::ApplyChanges);
  m_outcome = Words({}, this);
  m_outcome->setAccessibleName(tr(layout::kOutputsFormTitle));
  auto* row = new QHBoxLayout;
  row->addWidget(m_apply_button);
  row->addWidget(m_outcome, 1);
  column->addLayout(row);
  m_file = Words({}, this);
  column->addWidget(m_file);
}

void OutputsForm::Show(const SettingsForm& form) {
  m_form = form;
  // The entries point into the widgets under m_fields, so they go before those are deleted.
  // Deleting m_fields also takes it out of the column; its successor goes in at index 0 to stay
  // above the button row.
  m_controls.clear();
  delete m_fields;
  m_fields = new QWidget(this);
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_fields);
  auto* groups = new QVBoxLayout(m_fields);
  groups->setContentsMargins(0, 0, 0, 0);
  QWidget* previous = nullptr;
  for (const SettingsGroup& group : form.groups) {
    auto* box = new QGroupBox(FromUtf8(group.title), m_fields);
    auto* rows = new QFormLayout(box);
    rows->setRowWrapPolicy(QFormLayout::WrapLongRows);
    for (const SettingFieldView& field : group.fields) {
      Control control{field, nullptr, {}, nullptr};
      const QString label = FromUtf8(field.label);
      QString help = FromUtf8(field.help);
      // For a locked field the reason takes the place of the help, and the controls are disabled
      // below. Values still reports what they hold.
      if (!field.locked.empty()) help = tr(layout::kOutputsLockedText).arg(FromUtf8(field.locked));
      auto* cell = new QWidget(box);
      auto* stack = new QVBoxLayout(cell);
      stack->setContentsMargins(0, 0, 0, 0);
      switch (field.kind) {
        case SettingFieldView::Kind::kOutputs: {
          const std::vector<std::string> chosen = SplitOutputs(field.value);
          for (const SettingFieldView::Choice& choice : field.choices) {
            auto* tick = new QCheckBox(FromUtf8(choice.words), cell);
            tick->setChecked(std::find(chosen.begin(), chosen.end(), choice.value) != chosen.end());
            // The words are for the user only; ValueOf reads this property back, so the two must
            // use the same property name.
            tick->setProperty("value", FromUtf8(choice.value));
            stack->addWidget(tick);
            control.boxes.push_back(tick);
          }
          control.widget = cell;
          break;
        }
        case SettingFieldView::Kind::kYesNo: {
          auto* tick = new QCheckBox(tr(layout::kOutputsYesText), cell);
          tick->setChecked(field.value == "yes");
          tick->setAccessibleName(label);
          stack->addWidget(tick);
          control.widget = tick;
          break;
        }
        case SettingFieldView::Kind::kChoice: {
          auto* list = new QComboBox(cell);
          for (const SettingFieldView::Choice& choice : field.choices) {
            list->addItem(FromUtf8(choice.words), FromUtf8(choice.value));
          }
          // findData gives -1 for a value that is not among the choices. That becomes 0, so with
          // choices a and b a stored c shows as a, and a is what ValueOf then returns.
          list->setCurrentIndex(std::max(0, list->findData(FromUtf8(field.value))));
          list->setAccessibleName(label);
          stack->addWidget(list);
          control.widget = list;
          break;
        }
        case SettingFieldView::Kind::kText:
        case SettingFieldView::Kind::kNumber: {
          auto* edit = new QLineEdit(FromUtf8(field.value), cell);
          edit->setAccessibleName(label);
          stack->addWidget(edit);
          control.widget = edit;
          break;
        }
      }
      // For outputs the frame in control.widget takes no input itself, so each box is enabled,
      // described and put in the tab order on its own.
      for (QWidget* widget :
           control.boxes.empty() ? std::vector<QWidget*>{control.widget} : control.boxes) {
        widget->setEnabled(field.locked.empty());
        widget->setAccessibleDescription(help);
        if (previous != nullptr) QWidget::setTabOrder(previous, widget);
        previous = widget;
      }
      if (!help.isEmpty()) stack->addWidget(Words(help, cell));
      control.message = Words({}, cell);
      control.message->hide();
      stack->addWidget(control.message);
      rows->addRow(label, cell);
      m_controls.push_back(std::move(control));
    }
    groups->addWidget(box);
  }
  // The button was created before these fields, so without this link the tab order would not lead
  // from the last field to it.
  if (previous != nullptr) QWidget::setTabOrder(previous, m_apply_button);
  m_file->setText(form.file.empty() ? QString()
                                    : tr(layout::kOutputsSavedText).arg(FromUtf8(form.file)));
}

// The casts rely on Show having made the matching widget for each kind. Ticked outputs are joined
// in the order of the choices, not in that of the stored value: with choices a, b, c, ticking c
// and then a joins a and c.
std::string OutputsForm::ValueOf(const Control& control) const {
  switch (control.field.kind) {
    case SettingFieldView::Kind::kOutputs: {
      std::vector<std::string> chosen;
      for (QWidget* box : control.boxes) {
        if (static_cast<QCheckBox*>(box)->isChecked()) {
          chosen.push_back(box->property("value").toString().toStdString());
        }
      }
      return JoinOutputs(chosen);
    }
    case SettingFieldView::Kind::kYesNo:
      return static_cast<QCheckBox*>(control.widget)->isChecked() ? "yes" : "no";
    case SettingFieldView::Kind::kChoice:
      return static_cast<QComboBox*>(control.widget)->currentData().toString().toStdString();
    case SettingFieldView::Kind::kText:
    case SettingFieldView::Kind::kNumber:
      break;
  }
  return static_cast<QLineEdit*>(control.widget)->text().trimmed().toStdString();
}

std::map<std::string, std::string> OutputsForm::Values() const {
  std::map<std::string, std::string> values;
  for (const Control& control : m_controls) values[control.field.id] = ValueOf(control);
  return values;
}

QString OutputsForm::Outcome() const { return m_outcome->text(); }

// Every field is sent, changed or not, along with the form that the controls were built from.
// Messages are updated before Taken is emitted, because a handler that calls Show destroys the
// controls and the list this loop walks; nothing after the emit may touch them.
void OutputsForm::ApplyChanges() {
  const SettingsApplied applied = m_apply(m_form, Values());
  for (Control& control : m_controls) {
    const auto refused = applied.refused.find(control.field.id);
    if (refused == applied.refused.end()) {
      control.message->hide();
      continue;
    }
    const QString words = tr(layout::kOutputsRefusedText).arg(FromUtf8(refused->second));
    control.message->setText(words);
    control.message->show();
    control.widget->setAccessibleDescription(words);
  }
  if (applied.taken) {
    m_outcome->setText(tr(layout::kOutputsTakenText));
    emit Taken();
  } else if (!applied.failed.empty()) {
    m_outcome->setText(tr(layout::kOutputsFailedText).arg(FromUtf8(applied.failed)));
  } else {
    m_outcome->setText(
        tr(layout::kOutputsFailedText).arg(FromUtf8(applied.refused.begin()->second)));
  }
}

}  // namespace q7341
