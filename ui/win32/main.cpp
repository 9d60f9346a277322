// The panel as a native Windows program.

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include "driver/driver_link.h"
#include "ui/win32/form1.h"
#include "ui/win32/handles.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int show_command) {
  // Before anything else: no library of any kind, the driver's or one that
  // Windows itself pulls in, ever comes from the current folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);

  const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  q7341::DriverLink driver;
  q7341::Form1 form(instance, driver);
  form.Show(show_command);

  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!form.PreTranslateMessage(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return static_cast<int>(message.wParam);
}
