/*
 * Turns a SettingsForm into child windows and reads their state back as values. Show drops the
 * earlier controls and builds one Control record per field, which keeps a copy of the field beside
 * its windows; LayOut and ValueOf later pick their treatment by that field's kind. A click on
 * Apply goes through OnCommand to ApplyChanges, which hands the gathered values to the callback
 * and writes each refusal under its field. Nothing here moves or rebuilds controls after that:
 * StatusDetails lays the form out again after each handled command, and calls Show again when
 * TakeTaken reports a change.
 */
#include "ui/win32/outputs_form.h"

#include <algorithm>
#include <utility>

#include "ui/layout.h"
#include "ui/win32/child_controls.h"

namespace q7341 {
namespace {

using win32::Narrow;
using win32::NewChild;
using win32::Scaled;
using win32::Widen;
using win32::WindowText;

// The one fixed id, so OnCommand can recognise the button after a rebuild. The other controls
// count up from kFirstId + 1, and the counter is not reset between forms.
constexpr int kApplyId = OutputsForm::kFirstId;

// A text of the form's, with "%1" put in.
std::wstring Filled(const char* text, const std::string& value) {
  // Only the first "%1" is replaced, and the inserted value is not searched again, so a value that
  // itself holds "%1" comes out as it is. A text without the mark is returned unchanged.
  std::wstring filled = Widen(text);
  const std::size_t at = filled.find(L"%1");
  if (at != std::wstring::npos) filled.replace(at, 2, Widen(value));
  return filled;
}

bool Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

}  // namespace

// Makes no windows yet; Show does. The font is borrowed and not deleted here, so it has to outlive
// the controls.
OutputsForm::OutputsForm(HWND parent, HFONT font, Apply apply)
    : m_parent(parent), m_font(font), m_apply(std::move(apply)) {}

OutputsForm::~OutputsForm() { Clear(); }

// Runs before each new form and again on destruction, so it must leave empty lists and null
// handles behind: a second call then finds nothing to destroy. The null checks also cover the
// first Show, when the button and the two texts don't exist yet.
void OutputsForm::Clear() {
  for (const Control& control : m_controls) {
    for (HWND window : {control.caption, control.help, control.message}) {
      if (window != nullptr) DestroyWindow(window);
    }
    for (HWND window : control.windows) DestroyWindow(window);
  }
  for (HWND group : m_groups) DestroyWindow(group);
  for (HWND window : {m_apply_button, m_outcome, m_file}) {
    if (window != nullptr) DestroyWindow(window);
  }
  m_controls.clear();
  m_groups.clear();
  m_apply_button = m_outcome = m_file = nullptr;
}

void OutputsForm::Show(const SettingsForm& form) {
  Clear();
  m_form = form;
  // Made in the Tab order: each group's fields, then Apply.
  for (const SettingsGroup& group : form.groups) {
    m_groups.push_back(
        NewChild(m_parent, L"BUTTON", Widen(group.title), BS_GROUPBOX, m_next_id++, m_font));
    for (const SettingFieldView& field : group.fields) {
      // The group box was pushed just above, so size() - 1 is this field's group, the index LayOut
      // matches on.
      Control control{field, m_groups.size() - 1, nullptr, {}, nullptr, nullptr};
      const bool free = field.locked.empty();
      // A caption just before its control names it for screen readers.
      control.caption = NewChild(m_parent, L"STATIC", Widen(field.label), SS_LEFT | SS_NOPREFIX,
                                 m_next_id++, m_font);
      // A locked field is still shown with its value, but disabled, and its help is replaced by
      // the words about the lock. Values() reports it like the others.
      const DWORD enabled = free ? 0 : WS_DISABLED;
      switch (field.kind) {
        case SettingFieldView::Kind::kOutputs: {
          const std::vector<std::string> chosen = SplitOutputs(field.value);
          for (const SettingFieldView::Choice& choice : field.choices) {
            HWND box = NewChild(m_parent, L"BUTTON", Widen(choice.words),
                                WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE | enabled, m_next_id++,
                                m_font);
            // One box per choice, in the order of field.choices: ValueOf pairs box i with choice
            // i.
            const bool on = std::find(chosen.begin(), chosen.end(), choice.value) != chosen.end();
            SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
            control.windows.push_back(box);
          }
          break;
        }
        case SettingFieldView::Kind::kYesNo: {
          HWND box = NewChild(m_parent, L"BUTTON", Widen(layout::kOutputsYesText),
                              WS_TABSTOP | BS_AUTOCHECKBOX | enabled, m_next_id++, m_font);
          SendMessageW(box, BM_SETCHECK, field.value == "yes" ? BST_CHECKED : BST_UNCHECKED, 0);
          control.windows.push_back(box);
          break;
        }
        case SettingFieldView::Kind::kChoice: {
          HWND list =
              NewChild(m_parent, L"COMBOBOX", L"",
                       WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | enabled, m_next_id++, m_font);
          int selected = 0;
          for (std::size_t i = 0; i < field.choices.size(); ++i) {
            // The list has no CBS_SORT, so its positions stay those of field.choices, which
            // ValueOf relies on. The widened text lives until SendMessageW returns, by when the
            // list has its own copy.
            SendMessageW(list, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(Widen(field.choices[i].words).c_str()));
            if (field.choices[i].value == field.value) selected = static_cast<int>(i);
          }
          SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
          control.windows.push_back(list);
          break;
        }
        case SettingFieldView::Kind::kText:
        case SettingFieldView::Kind::kNumber:
          control.windows.push_back(NewChild(m_parent, L"EDIT", Widen(field.value),
                                             WS_TABSTOP | ES_AUTOHSCROLL | enabled, m_next_id++,
                                             m_font, WS_EX_CLIENTEDGE));
          break;
      }
      const std::wstring help =
          free ? Widen(field.help) : Filled(layout::kOutputsLockedText, field.locked);
      control.help =
          NewChild(m_parent, L"STATIC", help, SS_LEFT | SS_NOPREFIX, m_next_id++, m_font);
      control.message =
          NewChild(m_parent, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, m_next_id++, m_font);
      // Hidden until the driver refuses the value; LayOut gives a hidden text no room.
      ShowWindow(control.message, SW_HIDE);
      m_controls.push_back(std::move(control));
    }
  }
  m_apply_button = NewChild(m_parent, L"BUTTON", Widen(layout::kOutputsApplyText),
                            WS_TABSTOP | BS_PUSHBUTTON, kApplyId, m_font);
  m_outcome = NewChild(m_parent, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, m_next_id++, m_font);
  m_file = NewChild(m_parent, L"STATIC",
                    form.file.empty() ? L"" : Filled(layout::kOutputsSavedText, form.file),
                    SS_LEFT | SS_NOPREFIX, m_next_id++, m_font);
}

// Works downwards with y as the next free position, and returns the distance covered, without
// `top`. For left 456 and width 380 at 96 dpi, captions start at 462 and controls at 564, leaving
// 456 + 380 - 6 - 564 = 266 pixels for a control.
int OutputsForm::LayOut(int left, int top, int width, UINT dpi) {
  const int gap = Scaled(6, dpi);
  const int line = win32::LineHeight(m_font);
  const int row = line + Scaled(8, dpi);  // an edit, a list or a box
  const int caption_width = Scaled(96, dpi);
  const int inner_left = left + gap;
  const int control_left = inner_left + caption_width + gap;
  const int control_width = std::max(Scaled(120, dpi), left + width - gap - control_left);
  int y = top;
  for (std::size_t g = 0; g < m_groups.size(); ++g) {
    const int group_top = y;
    y += line + gap;  // the group box's title
    for (Control& control : m_controls) {
      if (control.group != g) continue;
      MoveWindow(control.caption, inner_left, y + Scaled(3, dpi), caption_width, line, TRUE);
      for (HWND window : control.windows) {
        int height = row;
        int taken = row;
        if (control.field.kind == SettingFieldView::Kind::kChoice) {
          // A combo box's height includes its opened list, so height and taken differ: with a
          // 16-pixel line at 96 dpi the window gets 24 + 160 = 184, but the next control starts
          // only 24 + 2 further down.
          height = row + Scaled(160, dpi);  // a list opens below itself
        } else if (control.field.kind == SettingFieldView::Kind::kOutputs) {
          // A box's words may wrap.
          height = taken = std::max(row, win32::WrappedHeight(Widen(WindowText(window)), m_font,
                                                              control_width - Scaled(20, dpi)) +
                                             Scaled(4, dpi));
        }
        MoveWindow(window, control_left, y, control_width, height, TRUE);
        y += taken + Scaled(2, dpi);
      }
      for (HWND words : {control.help, control.message}) {
        if (!IsWindowVisible(words)) continue;
        const int height = win32::WrappedHeight(Widen(WindowText(words)), m_font, control_width);
        MoveWindow(words, control_left, y, control_width, height, TRUE);
        y += height + Scaled(2, dpi);
      }
      y += gap;
    }
    // The box is placed after its fields, because its height is known only once they have been
    // stacked.
    MoveWindow(m_groups[g], left, group_top, width, y - group_top, TRUE);
    y += gap;
  }
  const int button_width = Scaled(88, dpi);
  const int button_height = Scaled(26, dpi);
  MoveWindow(m_apply_button, left, y, button_width, button_height, TRUE);
  const int outcome_width = width - button_width - gap;
  const int outcome_height =
      std::max(line, win32::WrappedHeight(Widen(WindowText(m_outcome)), m_font, outcome_width));
  MoveWindow(m_outcome, left + button_width + gap, y + Scaled(5, dpi), outcome_width,
             outcome_height, TRUE);
  // The taller of the two sets the row: at 96 dpi a 16-pixel outcome needs 21, so the button's 26
  // counts; a 32-pixel one needs 37.
  y += std::max(button_height, outcome_height + Scaled(5, dpi)) + gap;
  const int file_height = win32::WrappedHeight(Widen(WindowText(m_file)), m_font, width);
  MoveWindow(m_file, left, y, width, file_height, TRUE);
  y += file_height;
  return y - top;
}

bool OutputsForm::OnCommand(int id, int notification) {
  // Edits, ticks and list choices are not acted on as they happen; they are read when Apply is
  // clicked. False leaves the message to the caller.
  if (id != kApplyId || notification != BN_CLICKED) return false;
  ApplyChanges();
  return true;
}

std::string OutputsForm::ValueOf(const Control& control) const {
  switch (control.field.kind) {
    case SettingFieldView::Kind::kOutputs: {
      std::vector<std::string> chosen;
      for (std::size_t i = 0; i < control.windows.size() && i < control.field.choices.size(); ++i) {
        if (Checked(control.windows[i])) chosen.push_back(control.field.choices[i].value);
      }
      return JoinOutputs(chosen);
    }
    case SettingFieldView::Kind::kYesNo:
      return Checked(control.windows.front()) ? "yes" : "no";
    case SettingFieldView::Kind::kChoice: {
      const auto selected = SendMessageW(control.windows.front(), CB_GETCURSEL, 0, 0);
      // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected, as in a list without
      // choices; the field then keeps the value it came with.
      if (selected < 0 || static_cast<std::size_t>(selected) >= control.field.choices.size()) {
        return control.field.value;
      }
      return control.field.choices[static_cast<std::size_t>(selected)].value;
    }
    case SettingFieldView::Kind::kText:
    case SettingFieldView::Kind::kNumber:
      break;
  }
  std::string text = WindowText(control.windows.front());
  // Trims spaces only, not tabs: "  12 " has first 2 and last 3, so two characters are kept. Text
  // of nothing but spaces becomes empty. Numbers go through as text, with no check here.
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::map<std::string, std::string> OutputsForm::Values() const {
  std::map<std::string, std::string> values;
  for (const Control& control : m_controls) values[control.field.id] = ValueOf(control);
  return values;
}

void OutputsForm::ApplyChanges() {
  // The callback gets every field's value, changed or not, along with the form they were read
  // from.
  const SettingsApplied applied = m_apply(m_form, Values());
  for (const Control& control : m_controls) {
    const auto refused = applied.refused.find(control.field.id);
    if (refused == applied.refused.end()) {
      // Takes away the words of an earlier refusal once the value is no longer refused.
      ShowWindow(control.message, SW_HIDE);
      continue;
    }
    SetWindowTextW(control.message, Filled(layout::kOutputsRefusedText, refused->second).c_str());
    ShowWindow(control.message, SW_SHOWNA);
  }
  if (applied.taken) {
    SetWindowTextW(m_outcome, Widen(layout::kOutputsTakenText).c_str());
    // Only noted here: a rebuild would destroy the controls, so the window's owner does it once
    // OnCommand has returned.
    m_taken = true;
  } else {
    const std::string why =
        !applied.failed.empty() ? applied.failed : applied.refused.begin()->second;
    SetWindowTextW(m_outcome, Filled(layout::kOutputsFailedText, why).c_str());
  }
}

}  // namespace q7341
