#include "report/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "base/guest.h"
#include "base/own_files.h"

namespace q7341d {
namespace {

// LOG_USER | LOG_WARNING: every line is something the user should act on.
constexpr int kPriority = (1 << 3) | 4;

}  // namespace

std::string SystemLogRecord(std::string_view line, int pid) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Month names written out: strftime's would follow the host's locale.
  char head[64];
  std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d %s[%d]: ", kPriority,
                kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, kStandInName, pid);
  return head + std::string(line);
}

// A datagram of our own rather than openlog(3)/syslog(3): those would change
// the identifier of the host program's own log lines.
void SendToSystemLog(std::string_view line) {
  const int socket = AboveStandardStreams(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", kSystemLogSocket);
  const std::string record = SystemLogRecord(line, static_cast<int>(getpid()));
  (void)sendto(socket, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(socket);
}

}  // namespace q7341d
