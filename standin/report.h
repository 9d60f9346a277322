#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7341d {

/// Where the stand-in's messages go: one line each, without a prefix or a
/// line feed.
using Reporter = std::function<void(std::string_view line)>;

/// Writes `line` on standard error ("q7341d: " first) and to the system log
/// under the identifier "q7341d", where a program started from a desktop
/// menu still leaves a trace. Never blocks on either, never raises a signal
/// in the host and never changes the host's descriptors: what standard error
/// cannot take now waits for the next line, within a bound, or is dropped.
/// On Windows, where a program from the Start menu has no standard error,
/// to the debugger's output and the Windows event log (source "q7341d"),
/// and to standard error only when it is a console or a file.
void Report(std::string_view line);

/// A value from outside (an environment variable) as a report may show it:
/// control characters written as escapes (\n, \x1b), cut after 40
/// characters.
std::string Printable(std::string_view value);

#if defined(_WIN32)
/// UTF-8 for a text in Windows' wide characters.
std::string Narrow(std::wstring_view text);
#endif

/// `text` as a whole number from `min` to `max`, in decimal digits only;
/// nullopt when it is anything else.
std::optional<std::uint64_t> WholeNumber(std::string_view text, std::uint64_t min,
                                         std::uint64_t max);

/// What was last said on each topic in this process, so that a line is
/// repeated only when what it says has changed: a new session of the same
/// process with the same settings says nothing new.
class LastSaid {
 public:
  /// True, with `line` remembered, when it is not what was last said on
  /// `topic`.
  bool IsNews(std::string_view topic, std::string_view line);
  /// Nothing needs saying on `topic` now: its next line is news again.
  void Clear(std::string_view topic) { IsNews(topic, {}); }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string, std::less<>> m_said;
};

/// The process is ending: from now on lines go to standard error and the
/// debugger's output only, never to another process (the event log), which
/// a library must not wait for while Windows shuts it down.
void ReportAtExit();

/// Says the lines that reading a start's settings gave, unless the start
/// before it in this process gave the same.
void ReportSettings(const std::vector<std::string>& lines);

/// The system log's socket, where journald or a syslog daemon listens.
inline constexpr char kSystemLogSocket[] = "/dev/log";

/// One system log datagram for `line` (RFC 3164: priority, time, identifier
/// and process id), as syslog(3) would write it.
std::string SystemLogRecord(std::string_view line, int pid);

}  // namespace q7341d
