// Waits until OLA's universe 1 shows LEVEL in slot CHANNEL.
// Usage: ola_expect_slot CHANNEL LEVEL TIMEOUT_MS [--after-go [GAP_MS]]
// Exits 0 when seen. With --after-go it prints "ready" once it watches,
// then waits, from the line it reads on standard input (send it just
// before the action), for the slot to change to LEVEL, and says how long
// after the line that came; with GAP_MS, the frame before the change must
// be less than GAP_MS older: the universe changed hands without a silence
// (a source's time-out).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ola_harness.h"

int main(int argc, char** argv) {
  const bool after_go = argc >= 5 && std::strcmp(argv[4], "--after-go") == 0;
  if (argc != 4 && !after_go) {
    std::fprintf(stderr, "usage: %s CHANNEL LEVEL TIMEOUT_MS [--after-go [GAP_MS]]\n", argv[0]);
    return 2;
  }
  const double largest_gap = argc == 6 ? std::atof(argv[5]) : 0;
  const auto channel = static_cast<std::size_t>(std::atoi(argv[1]));
  const auto level = static_cast<std::uint8_t>(std::atoi(argv[2]));
  const std::chrono::milliseconds timeout(std::atoi(argv[3]));

  q7341::testing::UniverseWatcher watcher(1);
  if (!watcher.Ready()) {
    std::fprintf(stderr, "cannot watch universe 1\n");
    return 1;
  }
  auto since = std::chrono::steady_clock::time_point{};
  if (after_go) {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    since = std::chrono::steady_clock::now();
  }
  const auto reads = [&](const q7341::testing::SeenFrame& frame) {
    return frame.slots.size() >= channel && frame.slots[channel - 1] == level;
  };
  // After the line, the slot changes to the level (or simply reads it).
  const auto changed = [&](const std::vector<q7341::testing::SeenFrame>& frames, std::size_t i) {
    return frames[i].at >= since && reads(frames[i]) &&
           (!after_go || i == 0 || !reads(frames[i - 1]));
  };
  const auto found = [&] {
    const auto frames = watcher.Frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (changed(frames, i)) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool seen = false;
  while (!(seen = found()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (seen && after_go) {
    const auto frames = watcher.Frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (!changed(frames, i)) continue;
      const double gap =
          i == 0
              ? 0
              : std::chrono::duration<double, std::milli>(frames[i].at - frames[i - 1].at).count();
      std::printf("seen after %.1f ms, %.1f ms after the frame before\n",
                  std::chrono::duration<double, std::milli>(frames[i].at - since).count(), gap);
      if (largest_gap > 0 && gap >= largest_gap) {
        std::fprintf(stderr, "a silence of %.0f ms before it\n", gap);
        return 1;
      }
      break;
    }
  }
  if (!seen) {
    const auto frames = watcher.Frames();
    std::fprintf(stderr, "slot %zu never read %u; %zu frames seen", channel, level, frames.size());
    if (!frames.empty() && frames.back().slots.size() >= channel) {
      std::fprintf(stderr, ", the last with %u", frames.back().slots[channel - 1]);
    }
    std::fprintf(stderr, "\n");
  }
  return seen ? 0 : 1;
}
