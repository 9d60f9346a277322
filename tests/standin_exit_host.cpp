// A host that loads the stand-in by name, starts it, sends a level and
// returns from main without calling StopDevice. It must exit at once and
// cleanly: the stand-in's streaming thread ends with the process.

#include <chrono>
#include <thread>

#include "driver/driver_link.h"
#include "test_drivers.h"

int main() {
  q7341::DriverLink link(q7341::testing::DriverFile("q7341d"));
  bool failed = false;
  link.SetFailureHandler([&](const q7341::DriverFailure&) { failed = true; });
  link.StartDevice();
  link.SetData(1, 255);
  link.SetChannelCount(4);
  // Let the output thread get going: loading its module, trying to connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return failed ? 1 : 0;
}
