#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace q7341d {

/// Where the stand-in's messages go: one line each, without a prefix or a
/// line feed.
using Reporter = std::function<void(std::string_view line)>;

/// Writes `line` on standard error ("q7341d: " first) and to the system log
/// under the identifier "q7341d", where a program started from a desktop
/// menu still leaves a trace. Never blocks on either.
void Report(std::string_view line);

/// The system log's socket, where journald or a syslog daemon listens.
inline constexpr char kSystemLogSocket[] = "/dev/log";

/// One system log datagram for `line` (RFC 3164: priority, time, identifier
/// and process id), as syslog(3) would write it.
std::string SystemLogRecord(std::string_view line, int pid);

}  // namespace q7341d
