// A page made wrong on purpose, for the test of window_texts: the same
// warning twice, in a font of the page's own, once in a label tall enough
// for it and once in a label cut to its first line; a check box whose text
// fits and one whose text runs past its edge. Closes on WM_CLOSE.

#include <windows.h>

namespace {

constexpr wchar_t kTitle[] = L"Clipped page";
constexpr wchar_t kWarning[] =
    L"Choose the stand-in driver only to try the panel without the interface. Never choose it "
    L"while the interface's driver is installed: the lights would not follow the panel.";

int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

LRESULT CALLBACK PageProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  WNDCLASSW page_class{};
  page_class.lpfnWndProc = &PageProcedure;
  page_class.hInstance = instance;
  page_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  page_class.lpszClassName = L"ClippedPage";
  RegisterClassW(&page_class);
  const UINT dpi = GetDpiForSystem();
  const HWND page =
      CreateWindowExW(0, page_class.lpszClassName, kTitle, WS_POPUP | WS_CAPTION, 0, 0,
                      Scaled(400, dpi), Scaled(300, dpi), nullptr, nullptr, instance, nullptr);
  const HFONT font = CreateFontW(-Scaled(13, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  struct Control {
    const wchar_t* window_class;
    const wchar_t* text;
    DWORD style;
    int top, height;
  };
  const Control controls[] = {
      {L"Static", kWarning, SS_LEFT, 10, 80},   // four lines of room
      {L"Static", kWarning, SS_LEFT, 100, 16},  // one line
      {L"Button", L"Run it", BS_AUTOCHECKBOX, 130, 20},
      {L"Button", L"Run Q7341 Light Controller Demo now, and keep it running", BS_AUTOCHECKBOX, 160,
       20},
  };
  for (const Control& control : controls) {
    const HWND child = CreateWindowExW(
        0, control.window_class, control.text, WS_CHILD | WS_VISIBLE | control.style,
        Scaled(10, dpi), Scaled(control.top, dpi),
        Scaled(control.window_class[0] == L'B' ? 200 : 300, dpi), Scaled(control.height, dpi), page,
        nullptr, instance, nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  ShowWindow(page, SW_SHOW);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DeleteObject(font);
  return 0;
}
