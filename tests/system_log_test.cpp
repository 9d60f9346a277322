// The stand-in's lines also go to the system log, as syslog(3) writes them,
// under the identifier "q7341d".

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver_link.h"
#include "report/report.h"
#include "report/system_log.h"

namespace q7341d {
namespace {

using ::testing::MatchesRegex;

TEST(SystemLog, RecordsAreWhatSyslogWrites) {
  // <user.warning>, the time as "Mmm dd hh:mm:ss", the identifier and pid.
  EXPECT_THAT(SystemLogRecord("OLA is not reading", 4321),
              MatchesRegex("<12>[A-Z][a-z][a-z] [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                           "q7341d\\[4321\\]: OLA is not reading"));
}

// Needs /dev/log to be ours: run under with_private_dev_log.sh.
TEST(SystemLogPrivate, TheStandInsLinesReachTheSystemLog) {
  if (std::getenv("Q7341_PRIVATE_DEV_LOG") == nullptr) GTEST_SKIP() << "no private /dev/log";
  const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", kSystemLogSocket);
  ASSERT_EQ(bind(log, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // A line the stand-in says at once: a setting it cannot use.
  setenv("Q7341D_OLA_UNIVERSE", "lots", 1);
  q7341::DriverLink link("libq7341d.so");
  link.StartDevice();
  link.StopDevice();
  unsetenv("Q7341D_OLA_UNIVERSE");

  pollfd ready{log, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1) << "nothing reached the system log";
  char record[1024] = {};
  const ssize_t size = recv(log, record, sizeof record - 1, 0);
  close(log);
  ASSERT_GT(size, 0);
  EXPECT_THAT(std::string(record),
              MatchesRegex("<12>.* q7341d\\[" + std::to_string(getpid()) +
                           "\\]: Q7341D_OLA_UNIVERSE: universe=\"lots\" is not a whole number .*"));
}

}  // namespace
}  // namespace q7341d
