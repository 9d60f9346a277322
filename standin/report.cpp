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
#endif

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
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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

// Writes to the host's standard error without ever waiting on it and
// without a signal, whatever it is: a terminal its user paused, a pipe
// nobody reads or whose reader has gone, a socket, a file. The host's own
// descriptor keeps its flags: a pipe or terminal is written through a
// description of our own, opened non-blocking for each line and closed
// again (kept open, it would keep a pipe that the host closes from ending).
// What cannot go now waits, up to a bound, for the next line; beyond it,
// lines are dropped and counted.
class StandardError {
 public:
  StandardError() { pthread_atfork(nullptr, nullptr, &AfterForkInChild); }

  void Write(std::string_view text) {
    const std::lock_guard lock(m_mutex);
    struct stat target {};
    if (fstat(STDERR_FILENO, &target) != 0) return;
    if (target.st_dev != m_target.st_dev || target.st_ino != m_target.st_ino ||
        target.st_rdev != m_target.st_rdev) {
      m_pending_size = 0;  // meant for what the host has replaced
      m_target = target;
    }
    const bool socket = S_ISSOCK(target.st_mode);
    // A file shares the host's offset, and never keeps us waiting. A pipe
    // without a reader refuses to open (ENXIO): nothing can be written.
    const bool own = !S_ISREG(target.st_mode) && !socket;
    const int fd =
        own ? open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : STDERR_FILENO;
    if (fd < 0) return;
    Flush(fd, socket);
    if (m_dropped > 0 && m_pending_size == 0) {
      char note[64];
      const int size = std::snprintf(note, sizeof note, "%s: (%u lines dropped: output full)\n",
                                     kIdentifier, m_dropped);
      m_dropped = 0;
      Queue(std::string_view(note, static_cast<std::size_t>(size)));
    }
    if (!Queue(text)) ++m_dropped;
    Flush(fd, socket);
    if (own) close(fd);
  }

 private:
  // A child of a fork has no thread that could hold the lock: it starts
  // afresh, with nothing pending.
  static void AfterForkInChild();

  bool Queue(std::string_view text) {
    if (text.size() > sizeof m_pending - m_pending_size) return false;
    std::memcpy(m_pending + m_pending_size, text.data(), text.size());
    m_pending_size += text.size();
    return true;
  }

  void Flush(int fd, bool socket) {
    while (m_pending_size > 0) {
      const ssize_t written = WriteSome(fd, socket, m_pending, m_pending_size);
      if (written <= 0) {
        // Gone for good (EPIPE, EBADF...): nothing pending is worth keeping.
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          m_pending_size = 0;
        }
        return;
      }
      const auto size = static_cast<std::size_t>(written);
      std::memmove(m_pending, m_pending + size, m_pending_size - size);
      m_pending_size -= size;
    }
  }

  static ssize_t WriteSome(int fd, bool socket, const char* data, std::size_t size) {
    if (socket) return send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A pipe whose reader has gone raises SIGPIPE in the writing thread:
    // held back here and taken, so that it never reaches the host.
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const ssize_t written = write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE) {
      const timespec now{};
      while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
  }

  std::mutex m_mutex;
  struct stat m_target {};  // what standard error was when lines were kept
  char m_pending[4096];
  std::size_t m_pending_size = 0;
  unsigned m_dropped = 0;
};

StandardError& TheStandardError() {
  // Never destroyed: lines may come from exit handlers and late threads.
  static auto* const writer = new StandardError;
  return *writer;
}

void StandardError::AfterForkInChild() {
  StandardError& writer = TheStandardError();
  new (&writer.m_mutex) std::mutex;
  writer.m_pending_size = 0;
}
#else
std::wstring Widen(std::string_view text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A program from the Start menu has no console: the line goes to the
// debugger's output (DebugView shows it) and to the event log, under the
// source that the setup program registers with the stand-in's message
// table. Standard error only when it is a console or a file: a pipe could
// hold the host up.
std::atomic<bool> g_exiting = false;

void ReportOnWindows(const std::string& text) {
  const std::wstring wide = Widen(text);
  OutputDebugStringW(wide.c_str());
  static const HANDLE source = g_exiting ? nullptr : RegisterEventSourceW(nullptr, L"q7341d");
  if (source != nullptr && !g_exiting) {
    std::wstring message = wide;
    while (!message.empty() && message.back() == L'\n') message.pop_back();
    const wchar_t* strings[] = {message.c_str()};
    ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, Q7341D_LINE, nullptr, 1, 0, strings, nullptr);
  }
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const DWORD type = error != nullptr && error != INVALID_HANDLE_VALUE ? GetFileType(error) : 0;
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_DISK) {
    DWORD written = 0;
    WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}
#endif

}  // namespace

#if defined(_WIN32)
std::string Narrow(std::wstring_view text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}
#endif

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
#if defined(_WIN32)
  ReportOnWindows(text);
#else
  TheStandardError().Write(text);
  SendToSystemLog(line);
#endif
}

void ReportAtExit() {
#if defined(_WIN32)
  g_exiting = true;
#endif
}

void ReportSettings(const std::vector<std::string>& lines) {
  static auto* const said = new LastSaid;  // never destroyed: starts come until the end
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  if (!said->IsNews("settings", all)) return;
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
