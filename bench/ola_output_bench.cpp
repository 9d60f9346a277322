// How fast levels reach OLA through the stand-in driver, measured against a
// private olad. Run it in a network namespace of its own (in_netns.sh).
//
// 1. Latency: from a SetData call to the frame seen by a second OLA client
//    registered on the universe, over many single changes.
// 2. A drag burst: 1,000 SetData calls a second for 2 s; frames per second
//    that reach OLA, and whether the burst's last level arrives.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "driver/driver_link.h"
#include "ola_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using q7341::testing::SeenFrame;
using q7341::testing::UniverseWatcher;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 2000;
  q7341::testing::PrivateOlad olad;
  q7341::DriverLink link("libq7341d.so");
  UniverseWatcher watcher;
  if (!watcher.Ready()) {
    std::fprintf(stderr, "cannot watch universe 1\n");
    return 1;
  }
  link.StartDevice();
  link.SetChannelCount(4);
  link.SetData(1, 0);
  watcher.WaitFor([](const SeenFrame& f) { return !f.slots.empty() && f.slots[0] == 0; }, 2s);

  // 1. Latency of single changes, spaced wider than the output's frame limit.
  std::vector<double> latencies;
  int missed = 0;
  for (int i = 1; i <= changes; ++i) {
    const auto level = static_cast<std::uint8_t>(1 + i % 255);
    const std::size_t seen_before = watcher.Frames().size();
    const auto start = Clock::now();
    link.SetData(1, level);
    const bool seen = watcher.WaitFor(
        [&](const SeenFrame& f) { return f.at >= start && f.slots[0] == level; }, 1s);
    if (!seen) {
      ++missed;
      continue;
    }
    const auto frames = watcher.Frames();
    for (std::size_t k = seen_before; k < frames.size(); ++k) {
      if (frames[k].at >= start && frames[k].slots[0] == level) {
        latencies.push_back(Micros(frames[k].at - start));
        break;
      }
    }
    std::this_thread::sleep_for(6ms);
  }

  // 2. A drag burst: a call every millisecond for two seconds.
  const std::size_t frames_before = watcher.Frames().size();
  const auto burst_start = Clock::now();
  int last_level = 0;
  for (int i = 0; i < 2000; ++i) {
    last_level = i % 256;
    link.SetData(2, last_level);
    std::this_thread::sleep_until(burst_start + (i + 1) * 1ms);
  }
  const auto burst_end = Clock::now();
  const bool last_arrived = watcher.WaitFor(
      [&](const SeenFrame& f) { return f.at >= burst_end - 1ms && f.slots[1] == last_level; }, 2s);
  std::size_t burst_frames = 0;
  for (const SeenFrame& f : watcher.Frames()) {
    if (f.at >= burst_start && f.at <= burst_end) ++burst_frames;
  }
  (void)frames_before;
  link.StopDevice();

  const double burst_seconds = std::chrono::duration<double>(burst_end - burst_start).count();
  const double median = latencies.empty() ? 0 : Percentile(latencies, 0.5);
  const double p99 = latencies.empty() ? 0 : Percentile(latencies, 0.99);
  constexpr double kFixedTickMean = 10'000;  // a console on a 50 Hz tick adds 10 ms on average
  std::printf("figure                              value\n");
  std::printf("changes measured                    %zu (missed %d)\n", latencies.size(), missed);
  std::printf("SetData to frame, median            %.1f us\n", median);
  std::printf("SetData to frame, 99th percentile   %.1f us\n", p99);
  std::printf("median against a 50 Hz tick        %.4f (10 ms on average)\n", median / kFixedTickMean);
  std::printf("burst: calls per second             %.0f\n", 2000 / burst_seconds);
  std::printf("burst: frames per second to OLA     %.0f\n", static_cast<double>(burst_frames) / burst_seconds);
  std::printf("burst: last level arrived           %s\n", last_arrived ? "yes" : "no");
  return missed == 0 && last_arrived ? 0 : 1;
}
