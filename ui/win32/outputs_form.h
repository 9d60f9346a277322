#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/settings_form.h"

namespace q7341 {

/// The outputs' settings as the driver describes them, to choose in the
/// details window: for each a caption and a control (the outputs as boxes
/// to tick, each network as "name (addresses)"), its help, and the
/// driver's words under a value it refused; Apply hands the changes back.
/// Its controls are children of the window it is made in, after that
/// window's others in the Tab order.
class OutputsForm {
 public:
  using Apply = std::function<SettingsApplied(const SettingsForm& form,
                                              const std::map<std::string, std::string>& values)>;
  /// The ids its controls take, from kFirstId on.
  static constexpr int kFirstId = 1000;

  OutputsForm(HWND parent, HFONT font, Apply apply);
  OutputsForm(const OutputsForm&) = delete;
  OutputsForm& operator=(const OutputsForm&) = delete;
  ~OutputsForm();

  /// Shows `form`, with the values it holds, in new controls.
  void Show(const SettingsForm& form);
  /// Places the controls from `left`, `top` in `width` pixels at `dpi`;
  /// returns the height they take.
  int LayOut(int left, int top, int width, UINT dpi);
  /// The window's WM_COMMAND for one of its controls; true when it was.
  bool OnCommand(int id, int notification);
  /// Each field's id and the value its control holds now.
  std::map<std::string, std::string> Values() const;
  /// True once after the driver took a change: the form is shown anew.
  bool TakeTaken() { return std::exchange(m_taken, false); }
  HWND ApplyButton() const { return m_apply_button; }

 private:
  struct Control {
    SettingFieldView field;
    std::size_t group = 0;  // of m_groups
    HWND caption = nullptr;
    std::vector<HWND> windows;  // the control, or each output's box
    HWND help = nullptr;
    HWND message = nullptr;  // the driver's words when it refused
  };

  void Clear();
  void ApplyChanges();
  std::string ValueOf(const Control& control) const;

  HWND m_parent;
  HFONT m_font;
  Apply m_apply;
  SettingsForm m_form;
  std::vector<HWND> m_groups;  // a group box each
  std::vector<Control> m_controls;
  HWND m_apply_button = nullptr;
  HWND m_outcome = nullptr;
  HWND m_file = nullptr;
  int m_next_id = kFirstId + 1;
  bool m_taken = false;
};

}  // namespace q7341
