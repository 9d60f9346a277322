#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/settings_form.h"
#include "ui/win32/outputs_form.h"

namespace q7341 {

/// The status line's details: everything the driver tells of where the
/// levels go, kept up to date while it is open, its lines wrapped to the
/// window, with a button that copies it for a support request; beside it,
/// where the driver has them, the outputs' settings to choose. It opens
/// beside the panel, never over it. Esc and the close button close it.
class StatusDetails {
 public:
  /// Opens it, owned by `owner`, in `font`. `settings` gives the driver's
  /// form (nullopt: none is shown), `apply` hands what the user chose back.
  StatusDetails(HWND owner, HFONT font, const std::string& details,
                std::function<std::optional<SettingsForm>()> settings, OutputsForm::Apply apply);
  StatusDetails(const StatusDetails&) = delete;
  StatusDetails& operator=(const StatusDetails&) = delete;
  ~StatusDetails();

  HWND Handle() const { return m_window; }
  /// Open: the window was not closed.
  bool Open() const { return m_window != nullptr; }
  /// Shows `details`, keeping the reader's place.
  void SetDetails(const std::string& details);
  /// Shows the driver's settings anew (after a change, or a hand edit).
  void ReloadSettings();
  /// Takes the keys of its controls (Tab, Esc); true when it did.
  bool PreTranslateMessage(MSG& message);
  /// The outputs' form; null with a driver that has none.
  OutputsForm* Form() const { return m_form.get(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK TextProc(HWND text, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR self);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CopyToClipboard() const;
  /// Places everything in the window's client area; returns the height
  /// the window's contents want.
  int LayOut();
  void Fit();
  void ShowScrollBarWhenNeeded();
  void PlaceBeside(HWND owner);

  HWND m_window = nullptr;
  HWND m_text = nullptr;
  HWND m_copy = nullptr;
  HWND m_close = nullptr;
  HFONT m_font = nullptr;
  std::wstring m_shown;
  std::function<std::optional<SettingsForm>()> m_settings;
  std::unique_ptr<OutputsForm> m_form;
};

}  // namespace q7341
