#include "report/event_log.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/windows_text.h"
#include "q7341d_messages.h"

namespace q7341d {
namespace {

std::atomic<bool> g_exiting = false;

}  // namespace

void WriteEventLog(std::string_view text) {
  const std::wstring wide = q7341::win32::Widen(text);
  OutputDebugStringW(wide.c_str());
  // Before the source's one-time making: a thread that the system ended
  // while it made it would hold that up for good.
  if (g_exiting) return;
  static const HANDLE source = RegisterEventSourceW(nullptr, Q7341D_EVENT_SOURCE);
  if (source != nullptr && !g_exiting) {
    std::wstring message = wide;
    while (!message.empty() && message.back() == L'\n') message.pop_back();
    const wchar_t* strings[] = {message.c_str()};
    ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, Q7341D_LINE, nullptr, 1, 0, strings, nullptr);
  }
}

void CloseEventLog() { g_exiting = true; }

}  // namespace q7341d
