// How fast a level goes out through the stand-in's network outputs, sACN
// and Art-Net side by side in one run: from the Update that SetData makes
// to the packet on the wire, taken by a receiving socket. Both outputs keep
// their sequence numbers in a state file, as the stand-in does.
//   1. The first change after a quiet spell (60 ms with nothing on the
//      wire, past the repeats that follow a change), interleaved, sample by
//      sample, with the reference:
//      the same packet sent with one sendto straight from the calling thread.
//   2. A fast drag, a change every millisecond on a full universe, where a
//      packet may go only every DMX frame time (22.7 ms): how old the
//      newest level is when its packet arrives.
// Run it in a network namespace of its own (in_netns.sh): it gives the
// namespace a veth pair for a network.
// Usage: network_output_bench [CHANGES]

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
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "artnet/artnet_packet.h"
#include "artnet/artnet_sink.h"
#include "net/source_state.h"
#include "ola_harness.h"
#include "sacn/sacn_packet.h"
#include "sacn/sacn_sink.h"
#include "stream/frame_streamer.h"
#include "wire_timing.h"

namespace {

using namespace std::chrono_literals;
using Clock = q7341::bench::Clock;

using q7341::bench::Arrival;
using q7341::bench::Percentile;
using q7341::bench::Receiver;

struct Figures {
  std::vector<double> standin, reference;
  int missed = 0;
};

// Until nothing has arrived for 60 ms: past a change's repeats, so that
// each sample, the stand-in's or the reference's, follows the same silence
// (a reference sent just after the stand-in's repeats would find the
// system still awake from them, and look faster than it is).
void QuietSpell(const Receiver& receiver) {
  std::uint8_t packet[700];
  pollfd fd{receiver.socket, POLLIN, 0};
  while (poll(&fd, 1, 60) > 0) recv(receiver.socket, packet, sizeof packet, 0);
}

// Single changes after a quiet spell; the two paths take turns, each with
// levels the other never uses.
Figures QuietChanges(int changes, q7341d::FrameStreamer& output, const Receiver& receiver,
                     const std::function<void(const std::vector<std::uint8_t>&, int)>& direct) {
  Figures figures;
  std::vector<std::uint8_t> frame(512, 0);
  for (int i = 0; i < changes; ++i) {
    frame[0] = static_cast<std::uint8_t>(1 + (i % 127) * 2 + (i % 2));
    const auto start = Clock::now();
    if (i % 2 == 0) {
      output.Update(frame);
    } else {
      direct(frame, i);
    }
    const double us = Arrival(receiver, start, frame[0]);
    if (us < 0) {
      ++figures.missed;
    } else {
      (i % 2 == 0 ? figures.standin : figures.reference).push_back(us);
    }
    QuietSpell(receiver);
  }
  return figures;
}

// A drag: a change every millisecond for two seconds, each numbered in
// slots 2 and 3; each packet's number says when its level was set. The
// repeats of a level (after the drag's last change) are not counted.
std::vector<double> Drag(q7341d::FrameStreamer& output, const Receiver& receiver,
                         std::size_t& packets) {
  constexpr std::size_t kDragChanges = 2000;
  std::vector<std::atomic<Clock::rep>> set_at(kDragChanges);  // since the epoch, shared
  std::vector<double> ages;
  long long last_number = -1;
  std::thread watch([&] {
    std::uint8_t packet[700];
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end) {
      pollfd fd{receiver.socket, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      const ssize_t size = recv(receiver.socket, packet, sizeof packet, 0);
      const auto arrived = Clock::now();
      if (size < static_cast<ssize_t>(receiver.slot1 + 3) ||
          !receiver.levels(packet, static_cast<std::size_t>(size)) ||
          packet[receiver.slot1] != 255) {
        continue;
      }
      const std::size_t number = packet[receiver.slot1 + 1] * 256u + packet[receiver.slot1 + 2];
      ++packets;
      if (number < kDragChanges && static_cast<long long>(number) != last_number) {
        last_number = static_cast<long long>(number);
        const Clock::time_point set(Clock::duration(set_at[number].load()));
        ages.push_back(std::chrono::duration<double, std::milli>(arrived - set).count());
      }
    }
  });
  std::vector<std::uint8_t> frame(512, 0);
  frame[0] = 255;
  for (std::size_t number = 0; number < kDragChanges; ++number) {
    frame[1] = static_cast<std::uint8_t>(number / 256);
    frame[2] = static_cast<std::uint8_t>(number % 256);
    set_at[number] = Clock::now().time_since_epoch().count();
    output.Update(frame);
    std::this_thread::sleep_for(1ms);
  }
  watch.join();
  return ages;
}

void Say(const char* protocol, const Figures& figures, const std::vector<double>& ages,
         std::size_t packets) {
  std::printf("%s: changes measured: %zu through the stand-in, %zu direct (missed %d)\n", protocol,
              figures.standin.size(), figures.reference.size(), figures.missed);
  std::printf(
      "%s stand-in median %.1f us, 99th %.1f us; direct sendto median %.1f us, 99th "
      "%.1f us\n",
      protocol, Percentile(figures.standin, 0.5), Percentile(figures.standin, 0.99),
      Percentile(figures.reference, 0.5), Percentile(figures.reference, 0.99));
  const double frame_ms =
      std::chrono::duration<double, std::milli>(q7341d::FrameStreamer::DmxFrameTime(512)).count();
  std::printf(
      "%s drag: %zu packets in 2 s for 2000 changes; the newest level's age when it arrived: "
      "median %.1f ms, 99th %.1f ms, most %.1f ms (one frame: %.1f ms)\n",
      protocol, packets, Percentile(ages, 0.5), Percentile(ages, 0.99), Percentile(ages, 1.0),
      frame_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (!q7341::testing::UseALocalSacnNetwork()) {
    std::fprintf(stderr, "run it with in_netns.sh\n");
    return 1;
  }
  // Sequence numbers kept as the stand-in keeps them: a claimed state file.
  const std::filesystem::path state =
      std::filesystem::temp_directory_path() / ("q7341-bench-" + std::to_string(getpid()));
  const auto source = q7341d::SourceState::Claim(
      {"bench", "/bench/network_output_bench", "bench", state.string(), "1"},
      [](std::string_view) {});
  const auto quiet = [](std::string_view) {};

  // sACN: universe 1's group on the test network.
  const Receiver sacn = q7341::bench::SacnUniverse1Receiver(q7341::testing::kSacnInterfaceAddress);
  q7341d::FrameStreamer sacn_output([&] { return q7341d::MakeSacnSink({}, *source, quiet); },
                                    q7341d::SacnTiming(), quiet);
  sacn_output.Start();
  const q7341d::sacn::DataStream sacn_direct(q7341d::NameBasedCid("direct"), "direct", 1, 100);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to_group{};
  to_group.sin_family = AF_INET;
  to_group.sin_port = htons(q7341d::sacn::kPort);
  inet_pton(AF_INET, "239.255.0.1", &to_group.sin_addr);

  // Art-Net: a node on the test network, named as the destination; its
  // socket, bound to the address, takes what the stand-in's shared port
  // would otherwise share.
  Receiver artnet{socket(AF_INET, SOCK_DGRAM, 0), q7341d::artnet::kHeaderSize,
                  [](const std::uint8_t* packet, std::size_t size) {
                    return size > 10 && std::memcmp(packet, "Art-Net", 8) == 0 && packet[9] == 0x50;
                  }};
  const int on = 1;
  setsockopt(artnet.socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(artnet.socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in node{};
  node.sin_family = AF_INET;
  node.sin_port = htons(q7341d::artnet::kPort);
  inet_pton(AF_INET, q7341::testing::kSacnInterfaceAddress, &node.sin_addr);
  bind(artnet.socket, reinterpret_cast<sockaddr*>(&node), sizeof node);
  q7341d::ArtNetSettings settings;
  settings.destination = q7341::testing::kSacnInterfaceAddress;
  q7341d::FrameStreamer artnet_output(
      [&] { return q7341d::MakeArtNetSink(settings, *source, quiet); }, q7341d::ArtNetTiming(),
      quiet);
  artnet_output.Start();

  const Figures sacn_figures =
      QuietChanges(changes, sacn_output, sacn, [&](const std::vector<std::uint8_t>& frame, int i) {
        const auto packet = sacn_direct.Next(frame, static_cast<std::uint8_t>(i));
        sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to_group),
               sizeof to_group);
      });
  const Figures artnet_figures = QuietChanges(
      changes, artnet_output, artnet, [&](const std::vector<std::uint8_t>& frame, int i) {
        const auto packet = q7341d::artnet::Dmx(q7341d::artnet::PortAddress{0},
                                                static_cast<std::uint8_t>(1 + i % 255), frame);
        sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&node),
               sizeof node);
      });
  std::size_t sacn_packets = 0;
  std::size_t artnet_packets = 0;
  const std::vector<double> sacn_ages = Drag(sacn_output, sacn, sacn_packets);
  const std::vector<double> artnet_ages = Drag(artnet_output, artnet, artnet_packets);
  sacn_output.Stop();
  artnet_output.Stop();
  Say("sACN", sacn_figures, sacn_ages, sacn_packets);
  Say("Art-Net", artnet_figures, artnet_ages, artnet_packets);
  std::filesystem::remove_all(state);
  return sacn_figures.missed == 0 && artnet_figures.missed == 0 ? 0 : 1;
}
