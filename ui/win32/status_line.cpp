#include "ui/win32/status_line.h"

#include <commctrl.h>

#include "ui/elide.h"
#include "ui/layout.h"
#include "ui/win32/child_controls.h"
#include "ui/win32/handles.h"

namespace q7341 {
namespace {

using win32::Scaled;
using win32::Widen;

// `text` cut at its end with "…" so that it fits `width` pixels in `font`:
// a few measurements, however long the text.
std::wstring Elided(const std::wstring& text, HFONT font, int width) {
  const win32::MemoryDc dc;
  const win32::Selection selection(dc.Get(), font);
  const auto fits = [&](const std::wstring& candidate) {
    SIZE size{};
    GetTextExtentPoint32W(dc.Get(), candidate.c_str(), static_cast<int>(candidate.size()), &size);
    return size.cx <= width;
  };
  if (fits(text)) return text;
  const std::size_t kept = LongestFittingStart(
      text.size(), [&](std::size_t n) { return fits(text.substr(0, n) + L"\u2026"); },
      [&](std::size_t n) { return !IS_HIGH_SURROGATE(text[n - 1]); });
  return text.substr(0, kept) + L"\u2026";
}

}  // namespace

StatusLine::StatusLine(HWND parent, HFONT font, UINT dpi, std::function<void()> open,
                       std::function<void()> asked)
    : m_font(font), m_open(std::move(open)), m_asked(std::move(asked)) {
  // Drawn by the window: its text is the whole line (what screen readers
  // read), shown cut to fit with an icon before it.
  m_line = win32::NewChild(parent, L"BUTTON", L"", WS_TABSTOP | BS_OWNERDRAW, 0, font);
  SetWindowSubclass(m_line, &StatusLine::LineProc, 0, reinterpret_cast<DWORD_PTR>(this));
  LayOut(font, dpi);
}

bool StatusLine::Show(const StatusView& status) {
  if (status == m_shown && !m_drawn.empty()) return false;
  m_shown = status;
  const UINT dpi = GetDpiForWindow(m_line);
  // A problem stands out by its words and the standard warning icon. The
  // system's own icons, shared: never destroyed.
  const int side = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  m_icon = static_cast<HICON>(LoadImageW(nullptr, status.problem ? IDI_WARNING : IDI_INFORMATION,
                                         IMAGE_ICON, side, side, LR_SHARED));
  SetWindowTextW(m_line, Widen(status.line).c_str());
  // Cut to fit once for each change, not at each paint.
  m_drawn = Fitted();
  InvalidateRect(m_line, nullptr, TRUE);
  return true;
}

void StatusLine::LayOut(HFONT font, UINT dpi) {
  m_font = font;
  const layout::TwipRect& place = layout::kStatusLine;
  const auto pixels = [&](int twips) {
    return layout::TwipsToPixels(twips, static_cast<int>(dpi));
  };
  MoveWindow(m_line, pixels(place.left), pixels(place.top), pixels(place.width),
             pixels(place.height), TRUE);
  SendMessageW(m_line, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  const StatusView shown = m_shown;
  m_drawn.clear();  // shown again, fitted to the new size and icon
  Show(shown);
}

std::wstring StatusLine::Fitted() const {
  RECT client{};
  GetClientRect(m_line, &client);
  const UINT dpi = GetDpiForWindow(m_line);
  const int side = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  const int room = client.right - client.left - side - 3 * Scaled(4, dpi);
  return Elided(Widen(m_shown.line), m_font, room);
}

void StatusLine::Draw(const DRAWITEMSTRUCT& item) const {
  const UINT dpi = GetDpiForWindow(m_line);
  const int gap = Scaled(4, dpi);
  const int side = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  RECT rect = item.rcItem;
  FillRect(item.hDC, &rect, GetSysColorBrush(COLOR_BTNFACE));
  DrawIconEx(item.hDC, rect.left + gap, rect.top + (rect.bottom - rect.top - side) / 2, m_icon,
             side, side, 0, nullptr, DI_NORMAL);
  RECT text = rect;
  text.left += 2 * gap + side;
  const win32::Selection font(item.hDC, m_font);
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(COLOR_BTNTEXT));
  DrawTextW(item.hDC, m_drawn.c_str(), static_cast<int>(m_drawn.size()), &text,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  // The focus shows whether or not the keyboard has been used yet: the line
  // is reached by Tab, and has no other mark of it.
  if ((item.itemState & ODS_FOCUS) != 0) {
    RECT focus = rect;
    InflateRect(&focus, -1, -1);
    DrawFocusRect(item.hDC, &focus);
  }
}

void StatusLine::Annotate(IAccPropServices* accessibility) const {
  if (accessibility == nullptr) return;
  accessibility->SetHwndPropStr(m_line, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                PROPID_ACC_NAME, Widen(m_shown.line).c_str());
  accessibility->SetHwndPropStr(m_line, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                PROPID_ACC_DESCRIPTION,
                                Widen(layout::kStatusLineDescription).c_str());
}

// Enter opens the details too, as Space and a click do.
LRESULT CALLBACK StatusLine::LineProc(HWND line, UINT message, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR /*id*/, DWORD_PTR self) {
  auto& status = *reinterpret_cast<StatusLine*>(self);
  switch (message) {
    case WM_GETDLGCODE:
      if (lparam != 0 && reinterpret_cast<const MSG*>(lparam)->message == WM_KEYDOWN &&
          reinterpret_cast<const MSG*>(lparam)->wParam == VK_RETURN) {
        return DLGC_WANTMESSAGE;
      }
      break;
    case WM_KEYDOWN:
      if (wparam == VK_RETURN) {
        status.m_open();
        return 0;
      }
      break;
    case WM_GETOBJECT:
      if (status.m_asked) status.m_asked();
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(line, &StatusLine::LineProc, 0);
      status.m_line = nullptr;
      break;
    default:
      break;
  }
  return DefSubclassProc(line, message, wparam, lparam);
}

}  // namespace q7341
