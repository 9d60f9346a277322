// An sACN source of its own on universe 1, at priority 50, with slot 1 at
// LEVEL, every 50 ms until it is ended: what a receiver falls back to once
// a source of higher priority has ended its stream.
// Usage: sacn_source LEVEL

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sacn/sacn_packet.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LEVEL\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> slots(12, 0);
  slots[0] = static_cast<std::uint8_t>(std::atoi(argv[1]));
  q7341d::sacn::DataStream stream(q7341d::NameBasedCid("backup"), "backup", 1, 50);
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(q7341d::sacn::kPort);
  inet_pton(AF_INET, "239.255.0.1", &group.sin_addr);
  for (std::uint8_t sequence = 0;; ++sequence) {
    const auto packet = stream.Next(slots, sequence);
    sendto(out, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
