#pragma once
// Linux: the system log, where a program started from a desktop menu still
// leaves a trace (journalctl -t q7341d).

#include <string>
#include <string_view>

namespace q7341d {

/// The system log's socket, where journald or a syslog daemon listens.
inline constexpr char kSystemLogSocket[] = "/dev/log";

/// One system log datagram for `line` (RFC 3164: priority, time, identifier
/// and process id), as syslog(3) would write it.
std::string SystemLogRecord(std::string_view line, int pid);

/// Sends `line` to the system log, never waiting: a full or missing log
/// loses it.
void SendToSystemLog(std::string_view line);

}  // namespace q7341d
