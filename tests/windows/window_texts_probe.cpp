// The part of window_texts that runs inside the program whose window it
// reads: a control's font is a handle of that program's own, which no other
// process can measure with. window_texts hooks the window's thread with
// ProbeWindow and sends the window kProbeMessage; the hook lists the
// window's controls there and hands the listing back with WM_COPYDATA.

#include "window_texts_probe.h"

#include <string>
#include <vector>

namespace {

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// One line per text, whatever line breaks the control wraps it at.
std::wstring OneLine(const std::wstring& text) {
  std::wstring line;
  bool space = false;
  for (const wchar_t c : text) {
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
      space = true;
      continue;
    }
    if (space && !line.empty()) line += L' ';
    space = false;
    line += c;
  }
  return line;
}

// How a control lays out its text, as DrawText flags, and the part of its
// client area the text may take; false for controls whose text is not laid
// out that way (scroll bars, lists, group boxes).
bool TextLayout(HWND control, UINT dpi, UINT& flags, RECT& area) {
  const std::wstring name = ClassOf(control);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
  GetClientRect(control, &area);
  flags = DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL;
  if (_wcsicmp(name.c_str(), L"Static") == 0) {
    const DWORD type = style & SS_TYPEMASK;
    const bool one_line = type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE;
    if (type > SS_RIGHT && !one_line) return false;  // icons, bitmaps, frames
    if (one_line) flags = DT_CALCRECT | DT_SINGLELINE;
    if ((style & SS_NOPREFIX) != 0) flags |= DT_NOPREFIX;
    return true;
  }
  if (_wcsicmp(name.c_str(), L"Button") == 0) {
    const DWORD type = style & BS_TYPEMASK;
    if (type == BS_GROUPBOX || type == BS_OWNERDRAW) return false;
    const bool box = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
                     type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    // The box and the gap after it take the left of the control.
    if (box && (style & BS_PUSHLIKE) == 0) area.left += MulDiv(16, static_cast<int>(dpi), 96);
    if ((style & BS_MULTILINE) == 0) flags = DT_CALCRECT | DT_SINGLELINE;
    return true;
  }
  if (_wcsicmp(name.c_str(), L"Edit") == 0) {
    if ((style & ES_MULTILINE) == 0) flags = DT_CALCRECT | DT_SINGLELINE;
    flags |= DT_NOPREFIX;
    return true;
  }
  return false;
}

// "whole" when the text, in the control's font and wrapped as the control
// wraps it, fits the area; "cut" when it does not; "-" when not measured.
const wchar_t* Fit(HWND control, const std::wstring& text, UINT dpi) {
  UINT flags = 0;
  RECT area{};
  if (!TextLayout(control, dpi, flags, area)) return L"-";
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  if (font == nullptr) font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  const HDC dc = GetDC(control);
  const HGDIOBJ previous = SelectObject(dc, font);
  RECT needed{0, 0, area.right - area.left, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, flags);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  const bool whole = needed.right - needed.left <= area.right - area.left &&
                     needed.bottom - needed.top <= area.bottom - area.top;
  return whole ? L"whole" : L"cut";
}

std::wstring Size(const RECT& rect) {
  return std::to_wstring(rect.right - rect.left) + L"x" + std::to_wstring(rect.bottom - rect.top);
}

BOOL CALLBACK CollectChildren(HWND window, LPARAM context) {
  reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
  return TRUE;
}

std::wstring Listing(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  RECT client{};
  GetClientRect(window, &client);
  std::wstring listing =
      L"window\t" + ClassOf(window) + L"\t" + std::to_wstring(dpi) + L"\t" + Size(client) + L"\n";
  // The control that keys go to now: this thread's focus, once the window
  // is the foreground one (Wine routes a key by both as it queues it).
  const HWND focus = GetFocus();
  if (GetForegroundWindow() == window && focus != nullptr && IsChild(window, focus)) {
    RECT rect{};
    GetWindowRect(focus, &rect);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&rect), 2);
    // Wine keeps the X window of a top-level in this property: it tells the
    // tests which X window the keys go to.
    const auto x_window = reinterpret_cast<UINT_PTR>(GetPropW(window, L"__wine_x11_whole_window"));
    listing += L"focus\t" + ClassOf(focus) + L"\t" + std::to_wstring(rect.left) + L"," +
               std::to_wstring(rect.top) + L"\t" + Size(rect) + L"\t" + std::to_wstring(x_window) +
               L"\n";
  }
  std::vector<HWND> controls;
  EnumChildWindows(window, &CollectChildren, reinterpret_cast<LPARAM>(&controls));
  for (const HWND control : controls) {
    const std::wstring text = TextOf(control);
    if (!IsWindowVisible(control) || OneLine(text).empty()) continue;
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&rect), 2);
    listing += ClassOf(control) + L"\t" + Fit(control, text, dpi) + L"\t" +
               std::to_wstring(rect.left) + L"," + std::to_wstring(rect.top) + L"\t" + Size(rect) +
               L"\t" + OneLine(text) + L"\n";
    // A box that is ticked says so on a line of its own, after its own.
    if (_wcsicmp(ClassOf(control).c_str(), L"Button") == 0 &&
        SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED) {
      listing +=
          L"checked\t" + std::to_wstring(rect.left) + L"," + std::to_wstring(rect.top) + L"\n";
    }
  }
  return listing;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    ProbeWindow(int code, WPARAM wparam, LPARAM lparam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
  static const UINT probe = RegisterWindowMessageW(kProbeMessage);
  if (code == HC_ACTION && call->message == probe) {
    const std::wstring listing = Listing(call->hwnd);
    COPYDATASTRUCT data{kProbeListing, static_cast<DWORD>(listing.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(listing.data())};
    SendMessageW(reinterpret_cast<HWND>(call->wParam), WM_COPYDATA,
                 reinterpret_cast<WPARAM>(call->hwnd), reinterpret_cast<LPARAM>(&data));
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
