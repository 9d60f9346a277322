// What the stand-in's status entry costs, as the panel calls it: the stand-in
// library loaded by name as a host loads it, sending sACN on a veth pair.
//   1. DescribeOutputs called over and over while a drag streams (a change
//      every millisecond from another thread): each call's own time.
//   2. SetData to the packet on the wire, the first change after a quiet
//      spell, with a thread that calls DescribeOutputs twice a second as
//      the panel does, beside the same without it: blocks of each in turn,
//      so that a noisy machine hurts both alike.
//   3. A change from the details window (its Apply: ChangeSettings) to the
//      new output's first packet: sACN's priority set in turn to 150 and
//      100, the current level carried over.
// Run it in a network namespace of its own (in_netns.sh).
// Usage: status_bench STANDIN_LIBRARY [SAMPLES]

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ola_harness.h"
#include "sacn/sacn_packet.h"
#include "wire_timing.h"

namespace {

using namespace std::chrono_literals;
using Clock = q7341::bench::Clock;

using q7341::bench::Arrival;
using q7341::bench::Percentile;

struct Entries {
  void (*start)() = nullptr;
  void (*stop)() = nullptr;
  void (*set_data)(std::int32_t, std::int32_t) = nullptr;
  std::int32_t (*describe)(char*, std::int32_t) = nullptr;
  std::int32_t (*change)(const char*, char*, std::int32_t) = nullptr;
};

void Say(const char* what, const std::vector<double>& values, const char* unit) {
  std::printf("%s: median %.1f %s, 99th %.1f %s (%zu)\n", what, Percentile(values, 0.5), unit,
              Percentile(values, 0.99), unit, values.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s STANDIN_LIBRARY [SAMPLES]\n", argv[0]);
    return 2;
  }
  const int samples = argc > 2 ? std::atoi(argv[2]) : 300;
  if (!q7341::testing::UseALocalSacnNetwork()) {
    std::fprintf(stderr, "run it with in_netns.sh\n");
    return 1;
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("q7341-status-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  setenv("XDG_STATE_HOME", folder.c_str(), 1);
  setenv("Q7341D_OUTPUT", "sacn", 1);

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  Entries entries;
  entries.start = reinterpret_cast<void (*)()>(dlsym(library, "StartDevice"));
  entries.stop = reinterpret_cast<void (*)()>(dlsym(library, "StopDevice"));
  entries.set_data =
      reinterpret_cast<void (*)(std::int32_t, std::int32_t)>(dlsym(library, "SetData"));
  entries.describe =
      reinterpret_cast<std::int32_t (*)(char*, std::int32_t)>(dlsym(library, "DescribeOutputs"));
  entries.change = reinterpret_cast<std::int32_t (*)(const char*, char*, std::int32_t)>(
      dlsym(library, "ChangeSettings"));
  if (!entries.start || !entries.stop || !entries.set_data || !entries.describe ||
      !entries.change) {
    std::fprintf(stderr, "the library lacks an entry\n");
    return 1;
  }

  const q7341::bench::Receiver receiver =
      q7341::bench::SacnUniverse1Receiver(q7341::testing::kSacnInterfaceAddress);

  entries.start();
  entries.set_data(1, 1);
  if (Arrival(receiver, Clock::now(), 1) < 0) {
    std::fprintf(stderr, "no sACN arrived\n");
    return 1;
  }

  // 1. The entry's own time while a drag streams.
  {
    std::atomic<bool> dragging = true;
    std::thread drag([&] {
      for (int level = 0; dragging; ++level) {
        entries.set_data(2, level % 256);
        std::this_thread::sleep_for(1ms);
      }
    });
    std::vector<char> text(16 * 1024);
    std::vector<double> took;
    for (int i = 0; i < 20 * samples; ++i) {
      const auto begin = Clock::now();
      entries.describe(text.data(), static_cast<std::int32_t>(text.size()));
      took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    dragging = false;
    drag.join();
    Say("status entry while a drag streams", took, "us");
  }

  // 2. SetData to the wire, with and without the panel's polling beside it.
  std::atomic<bool> polling = false;
  std::atomic<bool> running = true;
  std::thread poller([&] {
    std::vector<char> text(16 * 1024);
    while (running) {
      if (polling) entries.describe(text.data(), static_cast<std::int32_t>(text.size()));
      std::this_thread::sleep_for(500ms);
    }
  });
  std::vector<double> without, with;
  int missed = 0;
  constexpr int kBlock = 25;
  for (int i = 0; i < 2 * samples; ++i) {
    const bool poll_now = (i / kBlock) % 2 == 1;
    polling = poll_now;
    // Quiet longer than a change's repeats (two, a DMX frame apart).
    std::this_thread::sleep_for(80ms);
    const auto level = static_cast<std::uint8_t>(10 + i % 200);
    while (recv(receiver.socket, nullptr, 0, MSG_DONTWAIT) >= 0) {
    }
    const auto begin = Clock::now();
    entries.set_data(1, level);
    const double arrived = Arrival(receiver, begin, level);
    if (arrived < 0) {
      ++missed;
    } else {
      (poll_now ? with : without).push_back(arrived);
    }
  }
  running = false;
  poller.join();
  Say("SetData to the sACN packet, the panel not polling", without, "us");
  Say("SetData to the sACN packet, the panel polling twice a second", with, "us");
  std::printf("missed %d\n", missed);

  // 3. Apply to the new output's first packet: the level it carries over,
  // at the priority just chosen, not one of the old output's last packets.
  std::vector<double> applied;
  int unapplied = 0;
  entries.set_data(1, 77);
  for (int i = 0; i < samples / 10 + 1; ++i) {
    const int priority = i % 2 == 0 ? 150 : 100;
    const q7341::bench::Receiver renewed{
        receiver.socket, receiver.slot1, [priority](const std::uint8_t* packet, std::size_t) {
          return packet[113] == 0 && packet[114] == 1 && packet[108] == priority &&
                 (packet[112] & 0x40) == 0;
        }};
    std::this_thread::sleep_for(200ms);
    while (recv(receiver.socket, nullptr, 0, MSG_DONTWAIT) >= 0) {
    }
    const std::string change = "sacn.priority\t" + std::to_string(priority) + "\n";
    char reply[4096] = {};
    const auto begin = Clock::now();
    entries.change(change.c_str(), reply, sizeof reply);
    const double arrived = Arrival(renewed, begin, 77);
    if (arrived < 0 || std::string(reply).find("\ntaken\n") == std::string::npos) {
      ++unapplied;
    } else {
      applied.push_back(arrived / 1000);
    }
  }
  Say("Apply in the window to the new output's first packet", applied, "ms");
  std::printf("not applied %d\n", unapplied);
  entries.stop();
  std::filesystem::remove_all(folder);
  return 0;
}
