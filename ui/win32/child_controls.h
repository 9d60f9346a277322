#pragma once
// Making and placing a window's controls, for the native window and its
// details window alike.

#include <windows.h>

#include <string>

#include "driver/windows_text.h"
#include "ui/win32/handles.h"

namespace q7341::win32 {

/// `pixels` at 96 dpi, at `dpi`.
inline int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

/// A child control of `parent`, with the id `id`, in `font`; placed later.
inline HWND NewChild(HWND parent, const wchar_t* kind, const std::wstring& text, DWORD style,
                     int id, HFONT font, DWORD ex_style = 0) {
  HWND made = CreateWindowExW(
      ex_style, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return made;
}

/// The height that `text` takes in `font` wrapped to `width` pixels.
inline int WrappedHeight(const std::wstring& text, HFONT font, int width) {
  if (text.empty()) return 0;
  const MemoryDc dc;
  const Selection selection(dc.Get(), font);
  RECT rect{0, 0, width, 0};
  DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  return rect.bottom - rect.top;
}

/// The height of a line of text in `font`.
inline int LineHeight(HFONT font) {
  const MemoryDc dc;
  const Selection selection(dc.Get(), font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc.Get(), &metrics);
  return metrics.tmHeight;
}

}  // namespace q7341::win32
