#include "report.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#include "q7341d_messages.h"
#else
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "guest.h"
#endif

#include "standard_error.h"

namespace q7341d {
namespace {

constexpr char kIdentifier[] = "q7341d";
// LOG_USER | LOG_WARNING: every line is something the user should act on.
constexpr int kPriority = (1 << 3) | 4;
constexpr std::size_t kLongestValue = 40;

#if !defined(_WIN32)
// A datagram of our own rather than openlog(3)/syslog(3): those would change
// the identifier of the host program's own log lines.
void SendToSystemLog(std::string_view line) {
  const int socket = AboveStandardStreams(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", kSystemLogSocket);
  const std::string record = SystemLogRecord(line, static_cast<int>(getpid()));
  // A full or missing log is not worth waiting for.
  (void)sendto(socket, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(socket);
}

#else
// A program from the Start menu has no console: the line goes to the
// debugger's output (DebugView shows it) and to the event log, under the
// source that the setup program registers with the stand-in's message
// table.
std::atomic<bool> g_exiting = false;

void ReportOnWindows(const std::string& text) {
  const std::wstring wide = q7341::win32::Widen(text);
  OutputDebugStringW(wide.c_str());
  static const HANDLE source = g_exiting ? nullptr : RegisterEventSourceW(nullptr, Q7341D_EVENT_SOURCE);
  if (source != nullptr && !g_exiting) {
    std::wstring message = wide;
    while (!message.empty() && message.back() == L'\n') message.pop_back();
    const wchar_t* strings[] = {message.c_str()};
    ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, Q7341D_LINE, nullptr, 1, 0, strings, nullptr);
  }
}
#endif

// Made as the library loads, which is when standard error is looked at;
// never destroyed: lines may come from exit handlers and late threads.
StandardError* const g_standard_error = new StandardError;
LastSaid* const g_said = new LastSaid;

// At exit, lines still queued get this long to reach standard error.
constexpr std::chrono::milliseconds kExitDrain{100};

}  // namespace

std::string SystemLogRecord(std::string_view line, int pid) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // Month names written out: strftime's would follow the host's locale.
  char head[64];
  std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d %s[%d]: ", kPriority,
                kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, kIdentifier, pid);
  return head + std::string(line);
}

void Report(std::string_view line) {
  const std::string text = std::string(kIdentifier) + ": " + std::string(line) + "\n";
  g_standard_error->Write(text);
#if defined(_WIN32)
  ReportOnWindows(text);
#else
  SendToSystemLog(line);
#endif
}

void ReportAtExit() {
#if defined(_WIN32)
  // Windows has ended every other thread by now, the writer's too.
  g_exiting = true;
  g_standard_error->Close();
#endif
}

void FlushReports() { g_standard_error->Drain(kExitDrain); }

LastSaid& ProcessSaid() { return *g_said; }

void LockReportsForFork() {
  g_said->LockForFork();
  g_standard_error->LockForFork();
}

void UnlockReportsAfterFork(bool child) {
  g_standard_error->UnlockAfterFork(child);
  g_said->UnlockAfterFork();
}

void ReportSettings(std::string_view topic, const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  if (!g_said->IsNews(topic, all)) return;
  for (const std::string& line : lines) Report(line);
}

std::string Printable(std::string_view value) {
  std::string shown;
  for (const char c : value.substr(0, kLongestValue)) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\\':
        shown += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
          shown += escaped;
        } else {
          shown += c;
        }
    }
  }
  if (value.size() > kLongestValue) shown += "...";
  return shown;
}

std::optional<std::uint64_t> WholeNumber(std::string_view text, std::uint64_t min,
                                         std::uint64_t max) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < min ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

bool LastSaid::IsNews(std::string_view topic, std::string_view line) {
  const std::lock_guard lock(m_mutex);
  auto said = m_said.find(topic);
  if (said == m_said.end()) said = m_said.emplace(std::string(topic), std::string()).first;
  if (said->second == line) return false;
  said->second = line;
  return true;
}

}  // namespace q7341d
