#pragma once
// The program's texts are UTF-8; Windows' own are UTF-16: the driver loader
// and the native window convert between them with the shared helpers.

#include <windows.h>

#include <string>

#include "platform/windows_text.h"

namespace q7341::win32 {

/// A window's text, as UTF-8.
inline std::string WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

}  // namespace q7341::win32
