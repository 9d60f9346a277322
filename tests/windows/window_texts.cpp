// Lists what a window shows, read from its controls rather than its pixels,
// for the tests of the setup pages, the notices and the DPI screenshots:
//
//   window_texts TITLE [CLASS]
//
// For every visible top-level window captioned TITLE (trailing blanks
// aside; of window class CLASS when given), one line for the window and one
// for each visible control below it that has a text, fields separated by
// tabs:
//
//   window  <class>  <dpi>  <width>x<height>
//   focus  <class>  <left>,<top>  <width>x<height>  <x-window>
//   <class>  <fit>  <left>,<top>  <width>x<height>  <text>
//   checked  <left>,<top>          after a ticked box's own line
//
// The focus line names the control that keys go to, when the window is the
// foreground one and a control of it has the keyboard focus, with the X
// window id that Wine gives the window (0 elsewhere).
//
// <fit> is "whole" when the text, drawn in the control's own font and
// wrapped as the control wraps it, fits the control's client area; "cut"
// when it does not; "-" for controls whose text is not laid out that way
// (scroll bars, lists, group boxes). Every run of white space in a text is
// shown as one space. The measuring runs inside the window's own program
// (window_texts_probe.dll, beside this program), where its fonts are.
// Exit status 1 when no such window is visible, 3 when one could not be
// read.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/windows_text.h"
#include "window_texts_probe.h"

namespace {

struct Wanted {
  std::wstring title;
  std::wstring window_class;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM context) {
  auto& wanted = *reinterpret_cast<Wanted*>(context);
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(
      GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
  // Some captions end in blanks (the setup program's).
  while (!title.empty() && title.back() == L' ') title.pop_back();
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  if (IsWindowVisible(window) && title == wanted.title &&
      (wanted.window_class.empty() || wanted.window_class == name)) {
    wanted.windows.push_back(window);
  }
  return TRUE;
}

// What the probe hands back, while this thread waits for the window.
std::wstring g_listing;

LRESULT CALLBACK ReceiverProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data->dwData == kProbeListing) {
      g_listing.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
    }
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::wstring ProbePath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"window_texts_probe.dll";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: window_texts TITLE [CLASS]\n", stderr);
    return 2;
  }
  const HMODULE probe = LoadLibraryW(ProbePath().c_str());
  // Through void*: a FARPROC is a function of no arguments.
  const auto hook =
      probe != nullptr
          ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(probe, kProbeEntry)))
          : nullptr;
  if (hook == nullptr) {
    std::fputs("window_texts: window_texts_probe.dll is not beside it\n", stderr);
    return 2;
  }
  WNDCLASSW receiver_class{};
  receiver_class.lpfnWndProc = &ReceiverProcedure;
  receiver_class.hInstance = GetModuleHandleW(nullptr);
  receiver_class.lpszClassName = L"Q7341WindowTextsReceiver";
  RegisterClassW(&receiver_class);
  const HWND receiver = CreateWindowExW(0, receiver_class.lpszClassName, L"", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, receiver_class.hInstance, nullptr);
  const UINT probe_message = RegisterWindowMessageW(kProbeMessage);

  Wanted wanted{argv[1], argc == 3 ? argv[2] : L"", {}};
  EnumWindows(&CollectTopLevel, reinterpret_cast<LPARAM>(&wanted));
  int status = wanted.windows.empty() ? 1 : 0;
  for (const HWND window : wanted.windows) {
    g_listing.clear();
    const HHOOK hooked =
        SetWindowsHookExW(WH_CALLWNDPROC, hook, probe, GetWindowThreadProcessId(window, nullptr));
    DWORD_PTR result = 0;
    // While this waits, the probe's WM_COPYDATA comes in on this thread.
    if (hooked != nullptr) {
      SendMessageTimeoutW(window, probe_message, reinterpret_cast<WPARAM>(receiver), 0, SMTO_NORMAL,
                          10000, &result);
      UnhookWindowsHookEx(hooked);
    }
    if (g_listing.empty()) {
      std::fprintf(stderr, "window_texts: a window could not be read\n");
      status = 3;
      continue;
    }
    const std::string text = q7341::win32::Narrow(g_listing);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
  DestroyWindow(receiver);
  return status;
}
