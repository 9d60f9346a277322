// The reference for the Windows panel's start-up and memory: an empty native
// window with the panel's title, style and client size, and a message loop.
// Built as floor_window_win32_common_controls, it also loads Common
// Controls 6 with the panel's manifest, as any window with themed standard
// controls must, and shows none.

#include <windows.h>
#if defined(Q7341_FLOOR_COMMON_CONTROLS)
// After windows.h, which it needs.
#include <commctrl.h>
#endif

#include "ui/layout.h"

namespace {

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int show_command) {
#if defined(Q7341_FLOOR_COMMON_CONTROLS)
  const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
#endif
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Procedure;
  window_class.hInstance = instance;
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = L"Q7341FloorWindow";
  RegisterClassExW(&window_class);
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT rect{0, 0, q7341::layout::TwipsToPixels(q7341::layout::kClientWidth, 96),
            q7341::layout::TwipsToPixels(q7341::layout::kClientHeight, 96)};
  AdjustWindowRectEx(&rect, kStyle, FALSE, 0);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Q7341 Light Controller Demo",
                                kStyle, CW_USEDEFAULT, CW_USEDEFAULT, rect.right - rect.left,
                                rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, show_command);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
