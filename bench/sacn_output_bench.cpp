// How fast a level goes out as sACN through the stand-in's output: from the
// Update that SetData makes to the packet on the wire, taken by a receiving
// socket.
//   1. The first change after a quiet spell (longer than the repeats that
//      follow a change), interleaved, sample by sample, with the reference:
//      the same packet sent with one sendto straight from the calling thread.
//   2. A fast drag, a change every millisecond on a full universe, where
//      E1.31 lets a packet go only every DMX frame time (22.7 ms): how old
//      the newest level is when its packet arrives.
// Run it in a network namespace of its own (in_netns.sh): it gives the
// namespace a veth pair for a network.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "stream/frame_streamer.h"
#include "ola_harness.h"
#include "sacn/sacn_packet.h"
#include "sacn/sacn_sink.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using q7341d::sacn::kHeaderSize;

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The microseconds until a packet with `level` in slot 1 arrives on
// `receiver`, or a negative number when none does within a second.
double Arrival(int receiver, Clock::time_point start, std::uint8_t level) {
  std::uint8_t packet[700];
  while (Clock::now() - start < 1s) {
    pollfd fd{receiver, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    const ssize_t size = recv(receiver, packet, sizeof packet, 0);
    if (size > static_cast<ssize_t>(kHeaderSize) && packet[kHeaderSize] == level) {
      return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (!q7341::testing::UseALocalSacnNetwork()) {
    std::fprintf(stderr, "run it with in_netns.sh\n");
    return 1;
  }
  const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in port{};
  port.sin_family = AF_INET;
  port.sin_port = htons(q7341d::sacn::kPort);
  bind(receiver, reinterpret_cast<sockaddr*>(&port), sizeof port);
  ip_mreq group{};
  inet_pton(AF_INET, "239.255.0.1", &group.imr_multiaddr);
  inet_pton(AF_INET, q7341::testing::kSacnInterfaceAddress, &group.imr_interface);
  setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);

  q7341d::SourceState source{q7341d::NameBasedCid("bench"), "bench"};
  q7341d::FrameStreamer output(
      [&] { return q7341d::MakeSacnSink({}, source, [](std::string_view) {}); },
      q7341d::SacnTiming(), [](std::string_view) {});
  output.Start();
  q7341d::sacn::DataStream direct(q7341d::NameBasedCid("direct"), "direct", 1, 100);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(q7341d::sacn::kPort);
  to.sin_addr = group.imr_multiaddr;

  // Single changes after a quiet spell; the two paths take turns, each with
  // levels the other never uses.
  std::vector<double> standin, reference;
  int missed = 0;
  std::vector<std::uint8_t> frame(512, 0);
  for (int i = 0; i < changes; ++i) {
    frame[0] = static_cast<std::uint8_t>(1 + (i % 127) * 2 + (i % 2));
    const auto start = Clock::now();
    if (i % 2 == 0) {
      output.Update(frame);
    } else {
      const auto packet = direct.Next(frame, static_cast<std::uint8_t>(i));
      sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const double us = Arrival(receiver, start, frame[0]);
    if (us < 0) {
      ++missed;
    } else {
      (i % 2 == 0 ? standin : reference).push_back(us);
    }
    std::this_thread::sleep_for(60ms);  // past the change's two repeats
  }
  std::printf("changes measured: %zu through the stand-in, %zu direct (missed %d)\n",
              standin.size(), reference.size(), missed);
  std::printf(
      "sACN stand-in median %.1f us, 99th %.1f us; direct sendto median %.1f us, 99th %.1f us\n",
      Percentile(standin, 0.5), Percentile(standin, 0.99), Percentile(reference, 0.5),
      Percentile(reference, 0.99));

  // A drag: a change every millisecond for two seconds, each numbered in
  // slots 2 and 3; each packet's number says when its level was set. The
  // repeats of a level (after the drag's last change) are not counted.
  constexpr std::size_t kDragChanges = 2000;
  std::vector<std::atomic<Clock::rep>> set_at(kDragChanges);  // since the epoch, shared
  std::vector<double> ages;
  std::size_t packets = 0;
  long long last_number = -1;
  std::thread watch([&] {
    std::uint8_t packet[700];
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end) {
      pollfd fd{receiver, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      const ssize_t size = recv(receiver, packet, sizeof packet, 0);
      const auto arrived = Clock::now();
      if (size < static_cast<ssize_t>(kHeaderSize + 3) || packet[kHeaderSize] != 255) continue;
      const std::size_t number = packet[kHeaderSize + 1] * 256u + packet[kHeaderSize + 2];
      ++packets;
      if (number < kDragChanges && static_cast<long long>(number) != last_number) {
        last_number = static_cast<long long>(number);
        const Clock::time_point set(Clock::duration(set_at[number].load()));
        ages.push_back(std::chrono::duration<double, std::milli>(arrived - set).count());
      }
    }
  });
  frame[0] = 255;
  for (std::size_t number = 0; number < kDragChanges; ++number) {
    frame[1] = static_cast<std::uint8_t>(number / 256);
    frame[2] = static_cast<std::uint8_t>(number % 256);
    set_at[number] = Clock::now().time_since_epoch().count();
    output.Update(frame);
    std::this_thread::sleep_for(1ms);
  }
  watch.join();
  output.Stop();
  const double frame_ms =
      std::chrono::duration<double, std::milli>(q7341d::FrameStreamer::DmxFrameTime(512)).count();
  std::printf(
      "drag: %zu packets in 2 s for 2000 changes; the newest level's age when it arrived: "
      "median %.1f ms, 99th %.1f ms, most %.1f ms (one frame: %.1f ms)\n",
      packets, Percentile(ages, 0.5), Percentile(ages, 0.99), Percentile(ages, 1.0), frame_ms);
  return missed == 0 ? 0 : 1;
}
