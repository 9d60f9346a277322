#pragma once
// A test host's script mode, the same on both systems: commands one a line
// on standard input, each answered by one line (or, for status, a few) on
// standard output, so that a test drives the driver step by step and knows
// when each call returned:
//   start            StartDevice                       "started"
//   set CH LEVEL     SetData                           "set CH LEVEL at US"
//   count N          SetChannelCount                   "count N"
//   stop             StopDevice                        "stopped at US, took US us"
//   wait MS          sleeps                            "waited MS"
//   status           DescribeOutputs, each line as     "status| LINE", then "status end"
//   return           returns from main, without StopDevice
// US is the time since 1970 in microseconds (the clock captures stamp).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace q7341::testing {

struct HostEntries {
  void (*start)() = nullptr;
  void (*stop)() = nullptr;
  void (*set_data)(std::int32_t, std::int32_t) = nullptr;
  void (*set_count)(std::int32_t) = nullptr;
  std::int32_t (*describe)(char*, std::int32_t) = nullptr;  // may be missing
};

inline long long ScriptEpochMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline int RunHostScript(const HostEntries& entries) {
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    int a = 0;
    int b = 0;
    if (std::strncmp(line, "start", 5) == 0) {
      entries.start();
      std::printf("started\n");
    } else if (std::sscanf(line, "set %d %d", &a, &b) == 2) {
      const long long at = ScriptEpochMicroseconds();
      entries.set_data(a, b);
      std::printf("set %d %d at %lld\n", a, b, at);
    } else if (std::sscanf(line, "count %d", &a) == 1) {
      entries.set_count(a);
      std::printf("count %d\n", a);
    } else if (std::strncmp(line, "stop", 4) == 0) {
      const auto before = std::chrono::steady_clock::now();
      entries.stop();
      const auto took = std::chrono::steady_clock::now() - before;
      std::printf("stopped at %lld, took %lld us\n", ScriptEpochMicroseconds(),
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    } else if (std::sscanf(line, "wait %d", &a) == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(a));
      std::printf("waited %d\n", a);
    } else if (std::strncmp(line, "status", 6) == 0) {
      if (entries.describe != nullptr) {
        std::vector<char> text(65536);
        entries.describe(text.data(), static_cast<std::int32_t>(text.size()));
        const std::string all = text.data();
        for (std::size_t at = 0; at < all.size();) {
          const std::size_t end = all.find('\n', at);
          std::printf("status| %s\n", all.substr(at, end - at).c_str());
          at = end == std::string::npos ? all.size() : end + 1;
        }
      }
      std::printf("status end\n");
    } else if (std::strncmp(line, "return", 6) == 0) {
      std::fflush(stdout);
      return 0;
    } else {
      std::printf("unknown: %s", line);
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace q7341::testing
