// Waits until OLA's universe 1 shows LEVEL in slot CHANNEL.
// Usage: ola_expect_slot CHANNEL LEVEL TIMEOUT_MS; exits 0 when seen.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ola_harness.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CHANNEL LEVEL TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  const auto channel = static_cast<std::size_t>(std::atoi(argv[1]));
  const auto level = static_cast<std::uint8_t>(std::atoi(argv[2]));
  const std::chrono::milliseconds timeout(std::atoi(argv[3]));

  q7341::testing::UniverseWatcher watcher(1);
  if (!watcher.Ready()) {
    std::fprintf(stderr, "cannot watch universe 1\n");
    return 1;
  }
  const bool seen = watcher.WaitFor(
      [&](const q7341::testing::SeenFrame& frame) {
        return frame.slots.size() >= channel && frame.slots[channel - 1] == level;
      },
      timeout);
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
