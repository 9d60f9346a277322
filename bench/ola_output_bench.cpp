// How fast levels reach OLA through the stand-in driver, measured against a
// private olad. Run it in a network namespace of its own (in_netns.sh).
//
// 1. Latency: from a SetData call to the frame seen by a second OLA client
//    registered on the universe. Interleaved with it, sample by sample, the
//    reference: the same change sent with OLA's own client straight from the
//    calling thread, so that the machine's noise falls on both alike.
// 2. A drag burst: 1,000 SetData calls a second for 2 s; frames per second
//    that reach OLA, and whether the burst's last level arrives.

#include <ola/DmxBuffer.h>
#include <ola/client/StreamingClient.h>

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
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Makes one change with `send` and returns the microseconds until the
// watcher sees it, or a negative number when it never does.
template <typename Send>
double Latency(const UniverseWatcher& watcher, std::uint8_t level, Send send) {
  const auto start = Clock::now();
  send(level);
  Clock::time_point seen_at;
  const bool seen = watcher.WaitFor(
      [&](const SeenFrame& f) {
        if (f.at < start || f.slots.empty() || f.slots[0] != level) return false;
        seen_at = f.at;
        return true;
      },
      1s);
  return seen ? Micros(seen_at - start) : -1;
}

void PrintLatencies(const char* name, const std::vector<double>& us) {
  std::printf(
      "%-9s median %7.1f us   90th %7.1f us   99th %7.1f us   slowest %7.1f us   >2 ms %zu\n", name,
      Percentile(us, 0.5), Percentile(us, 0.9), Percentile(us, 0.99), Percentile(us, 1.0),
      static_cast<std::size_t>(
          std::count_if(us.begin(), us.end(), [](double v) { return v > 2000; })));
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 2000;
  q7341::testing::PrivateOlad olad;
  q7341::DriverLink link("libq7341d.so");
  UniverseWatcher watcher;
  ola::client::StreamingClient::Options options;
  options.auto_start = false;
  ola::client::StreamingClient direct(options);
  if (!watcher.Ready() || !direct.Setup()) {
    std::fprintf(stderr, "cannot reach the private olad\n");
    return 1;
  }
  link.StartDevice();
  link.SetChannelCount(4);

  // 1. Single changes, spaced wider than the output's frame limit; the two
  //    paths take turns, each with levels the other never uses.
  std::vector<double> standin, reference;
  int missed = 0;
  ola::DmxBuffer buffer;
  for (int i = 0; i < changes; ++i) {
    const auto level = static_cast<std::uint8_t>(1 + (i % 127) * 2 + (i % 2));
    double us = 0;
    if (i % 2 == 0) {
      us = Latency(watcher, level, [&](std::uint8_t v) { link.SetData(1, v); });
      (us < 0 ? missed : (standin.push_back(us), missed)) += us < 0;
    } else {
      us = Latency(watcher, level, [&](std::uint8_t v) {
        const std::uint8_t frame[4] = {v, 0, 0, 0};
        buffer.Set(frame, sizeof frame);
        direct.SendDmx(1, buffer);
      });
      (us < 0 ? missed : (reference.push_back(us), missed)) += us < 0;
    }
    std::this_thread::sleep_for(6ms);
  }
  direct.Stop();

  // 2. A drag burst: a call every millisecond for two seconds.
  const auto burst_start = Clock::now();
  int last_level = 0;
  for (int i = 0; i < 2000; ++i) {
    last_level = i % 256;
    link.SetData(2, last_level);
    std::this_thread::sleep_until(burst_start + (i + 1) * 1ms);
  }
  const auto burst_end = Clock::now();
  const bool last_arrived = watcher.WaitFor(
      [&](const SeenFrame& f) {
        return f.at >= burst_end - 1ms && f.slots.size() > 1 && f.slots[1] == last_level;
      },
      2s);
  std::size_t burst_frames = 0;
  for (const SeenFrame& f : watcher.Frames()) {
    if (f.at >= burst_start && f.at <= burst_end) ++burst_frames;
  }
  link.StopDevice();

  const double burst_seconds = std::chrono::duration<double>(burst_end - burst_start).count();
  std::printf("changes measured: %zu through the stand-in, %zu direct (missed %d)\n",
              standin.size(), reference.size(), missed);
  PrintLatencies("stand-in", standin);
  PrintLatencies("direct", reference);
  std::printf("stand-in median %.1f us, 99th %.1f us; direct median %.1f us, 99th %.1f us\n",
              Percentile(standin, 0.5), Percentile(standin, 0.99), Percentile(reference, 0.5),
              Percentile(reference, 0.99));
  std::printf("burst: calls per second %.0f\n", 2000 / burst_seconds);
  std::printf("burst: frames per second to OLA %.0f\n",
              static_cast<double>(burst_frames) / burst_seconds);
  std::printf("burst: last level arrived %s\n", last_arrived ? "yes" : "no");
  return missed == 0 && last_arrived ? 0 : 1;
}
