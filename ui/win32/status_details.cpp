#include "ui/win32/status_details.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "ui/layout.h"
#include "ui/win32/child_controls.h"

namespace q7341 {
namespace {

using win32::NewChild;
using win32::Scaled;
using win32::Widen;

constexpr wchar_t kDetailsClassName[] = L"Q7341StatusDetails";
constexpr DWORD kDetailsStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
constexpr int kCopyId = 101;
// The text's width, and the form's beside it, at 96 dpi.
constexpr int kTextWidth = 440;
constexpr int kFormWidth = 380;
constexpr int kSmallestHeight = 340;

// "\n" as an edit control wants its lines: "\r\n".
std::wstring EditLines(const std::string& text) {
  std::wstring wide;
  for (const wchar_t c : Widen(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  return wide;
}

}  // namespace

StatusDetails::StatusDetails(HWND owner, HFONT font, const std::string& details,
                             std::function<std::optional<SettingsForm>()> settings,
                             OutputsForm::Apply apply)
    : m_font(font), m_settings(std::move(settings)) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &StatusDetails::WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kDetailsClassName;
  RegisterClassExW(&window_class);  // already there from an earlier one: the same
  m_window = CreateWindowExW(0, kDetailsClassName, Widen(layout::kStatusDetailsTitle).c_str(),
                             kDetailsStyle, 0, 0, 100, 100, owner, nullptr, instance, this);
  if (m_window == nullptr) return;
  // Made in the Tab order: the text, the form, then Copy and Close. The text
  // wraps its lines: nothing to scroll sideways for.
  m_text =
      NewChild(m_window, L"EDIT", L"", WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0,
               font, WS_EX_CLIENTEDGE);
  SetWindowSubclass(m_text, &StatusDetails::TextProc, 0, reinterpret_cast<DWORD_PTR>(this));
  if (const std::optional<SettingsForm> form = m_settings ? m_settings() : std::nullopt) {
    m_form = std::make_unique<OutputsForm>(m_window, font, std::move(apply));
    m_form->Show(*form);
  }
  m_copy = NewChild(m_window, L"BUTTON", Widen(layout::kStatusCopyText), WS_TABSTOP | BS_PUSHBUTTON,
                    kCopyId, font);
  m_close = NewChild(m_window, L"BUTTON", Widen(layout::kStatusCloseText),
                     WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL, font);
  SetDetails(details);
  // Sized to its contents, then placed beside the panel.
  const UINT dpi = GetDpiForWindow(owner);
  const int width = Scaled(8 + kTextWidth + 8 + (m_form ? kFormWidth + 8 : 0), dpi);
  RECT rect{0, 0, width, Scaled(kSmallestHeight, dpi)};
  AdjustWindowRectExForDpi(&rect, kDetailsStyle, FALSE, 0, dpi);
  SetWindowPos(m_window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Fit();
  PlaceBeside(owner);
  ShowWindow(m_window, SW_SHOWNORMAL);
  SetFocus(m_text);
}

StatusDetails::~StatusDetails() {
  m_form.reset();
  if (m_window != nullptr) DestroyWindow(m_window);
}

// To the panel's right where the screen has room, else to its left, else
// below it: the faders and the details can be seen together.
void StatusDetails::PlaceBeside(HWND owner) {
  RECT panel{};
  RECT own{};
  GetWindowRect(owner, &panel);
  GetWindowRect(m_window, &own);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& room = monitor.rcWork;
  const int gap = Scaled(8, GetDpiForWindow(owner));
  const int width = own.right - own.left;
  POINT at{panel.right + gap, panel.top};
  if (at.x + width > room.right) {
    at.x = panel.left - gap - width;
    if (at.x < room.left) at = {panel.left, panel.bottom + gap};
  }
  SetWindowPos(m_window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void StatusDetails::SetDetails(const std::string& details) {
  const std::wstring text = EditLines(details);
  if (text == m_shown || m_text == nullptr) return;
  m_shown = text;
  const auto first_line = SendMessageW(m_text, EM_GETFIRSTVISIBLELINE, 0, 0);
  SetWindowTextW(m_text, text.c_str());
  SendMessageW(m_text, EM_LINESCROLL, 0, first_line);
  ShowScrollBarWhenNeeded();
}

void StatusDetails::ReloadSettings() {
  if (!m_form || !m_settings) return;
  if (const std::optional<SettingsForm> form = m_settings()) {
    m_form->Show(*form);
    Fit();
  }
}

// Laid out anew, taller when the form has grown (a refusal under a value),
// as far as the screen has room, and painted whole: controls that moved or
// went leave nothing behind.
void StatusDetails::Fit() {
  const int wanted = LayOut();
  RECT client{};
  GetClientRect(m_window, &client);
  if (wanted > client.bottom) {
    const UINT dpi = GetDpiForWindow(m_window);
    RECT outer{};
    GetWindowRect(m_window, &outer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT rect{0, 0, client.right, wanted};
    AdjustWindowRectExForDpi(&rect, kDetailsStyle, FALSE, 0, dpi);
    const int height = std::min<int>(rect.bottom - rect.top, monitor.rcWork.bottom - outer.top);
    SetWindowPos(m_window, nullptr, 0, 0, outer.right - outer.left, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(m_window, nullptr, TRUE);
}

// A scroll bar only when the text is longer than the window shows.
void StatusDetails::ShowScrollBarWhenNeeded() {
  if (m_text == nullptr) return;
  RECT client{};
  GetClientRect(m_text, &client);
  const auto lines = SendMessageW(m_text, EM_GETLINECOUNT, 0, 0);
  const int line = win32::LineHeight(m_font);
  const bool needed = line > 0 && lines * line > client.bottom - client.top;
  const bool shown = (GetWindowLongPtrW(m_text, GWL_STYLE) & WS_VSCROLL) != 0;
  if (needed != shown) ShowScrollBar(m_text, SB_VERT, needed ? TRUE : FALSE);
}

bool StatusDetails::PreTranslateMessage(MSG& message) {
  if (m_window == nullptr || (message.hwnd != m_window && !IsChild(m_window, message.hwnd))) {
    return false;
  }
  // Esc closes it from any of its controls, the multiline text's too.
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
    DestroyWindow(m_window);
    return true;
  }
  // A multiline text keeps Tab for itself; this one is read-only, and Tab
  // moves on, as the keyboard's users expect.
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && message.hwnd == m_text) {
    const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    SetFocus(GetNextDlgTabItem(m_window, m_text, back ? TRUE : FALSE));
    return true;
  }
  return IsDialogMessageW(m_window, &message) != FALSE;
}

LRESULT CALLBACK StatusDetails::WindowProc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* details =
        static_cast<StatusDetails*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    details->m_window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(details));
  }
  auto* details = reinterpret_cast<StatusDetails*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (details == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    details->m_window = nullptr;
    details->m_text = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return details->HandleMessage(message, wparam, lparam);
}

// Read-only text shows no caret: nothing can be typed there.
LRESULT CALLBACK StatusDetails::TextProc(HWND text, UINT message, WPARAM wparam, LPARAM lparam,
                                         UINT_PTR /*id*/, DWORD_PTR /*self*/) {
  if (message == WM_NCDESTROY) RemoveWindowSubclass(text, &StatusDetails::TextProc, 0);
  const LRESULT result = DefSubclassProc(text, message, wparam, lparam);
  // No caret at all: the edit control shows again one that is only hidden.
  if (message == WM_SETFOCUS) DestroyCaret();
  return result;
}

LRESULT StatusDetails::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kCopyId) {
        CopyToClipboard();
        return 0;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        DestroyWindow(m_window);
        return 0;
      }
      if (m_form && m_form->OnCommand(LOWORD(wparam), HIWORD(wparam))) {
        // Taken: the form shows the settings as the driver has them now.
        if (m_form->TakeTaken()) ReloadSettings();
        Fit();
        return 0;
      }
      break;
    case WM_SIZE:
      LayOut();
      return 0;
    case WM_CLOSE:
      DestroyWindow(m_window);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(m_window, message, wparam, lparam);
}

void StatusDetails::CopyToClipboard() const {
  const std::wstring& text = m_shown;
  if (!OpenClipboard(m_window)) return;
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* copy = GlobalLock(memory)) {
      std::memcpy(copy, text.c_str(), bytes);
      GlobalUnlock(memory);
      // The clipboard owns it once it is set; else it is ours to free.
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

int StatusDetails::LayOut() {
  if (m_text == nullptr) return 0;
  RECT client{};
  GetClientRect(m_window, &client);
  const UINT dpi = GetDpiForWindow(m_window);
  const int margin = Scaled(8, dpi);
  const int button_width = Scaled(88, dpi);
  const int button_height = Scaled(26, dpi);
  const int bottom = client.bottom - margin - button_height;
  const int form_width = m_form ? Scaled(kFormWidth, dpi) : 0;
  const int text_width = std::max(Scaled(160, dpi), static_cast<int>(client.right) - 2 * margin -
                                                        (m_form ? form_width + margin : 0));
  MoveWindow(m_text, margin, margin, text_width, bottom - 2 * margin, TRUE);
  int form_height = 0;
  if (m_form) form_height = m_form->LayOut(2 * margin + text_width, margin, form_width, dpi);
  MoveWindow(m_close, client.right - margin - button_width, bottom, button_width, button_height,
             TRUE);
  MoveWindow(m_copy, client.right - 2 * (margin + button_width), bottom, button_width,
             button_height, TRUE);
  ShowScrollBarWhenNeeded();
  return std::max(Scaled(kSmallestHeight, dpi), form_height + 3 * margin + button_height);
}

}  // namespace q7341
