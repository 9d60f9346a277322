#pragma once
// What the network benchmarks share: percentiles, and the time until a
// packet of levels arrives at a receiving socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "sacn/sacn_packet.h"

namespace q7341::bench {

using Clock = std::chrono::steady_clock;

inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

/// One protocol's receiver, and where slot 1 lies in its packets.
struct Receiver {
  int socket = -1;
  std::size_t slot1 = 0;
  /// True when `packet` is one of the protocol's packets of levels.
  std::function<bool(const std::uint8_t* packet, std::size_t size)> levels;
};

/// The microseconds from `start` until a packet with `level` in slot 1
/// arrived at the receiver's socket, by the system's own stamp of its
/// arrival (what the sender did after its send is not counted), or a
/// negative number when none does within a second.
inline double Arrival(const Receiver& receiver, Clock::time_point start, std::uint8_t level) {
  using namespace std::chrono_literals;
  // The stamps are the system clock's: `start` on it.
  const auto wall_start = std::chrono::system_clock::now() - (Clock::now() - start);
  const int on = 1;
  setsockopt(receiver.socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  std::uint8_t packet[700];
  alignas(cmsghdr) char control[256];
  while (Clock::now() - start < 1s) {
    pollfd fd{receiver.socket, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    iovec data{packet, sizeof packet};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = recvmsg(receiver.socket, &message, 0);
    if (size <= static_cast<ssize_t>(receiver.slot1) ||
        !receiver.levels(packet, static_cast<std::size_t>(size)) ||
        packet[receiver.slot1] != level) {
      continue;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SO_TIMESTAMPNS) continue;
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
      const auto arrived = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
      return std::chrono::duration<double, std::micro>(arrived - wall_start).count();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  return -1;
}

/// A receiver of sACN universe 1's data packets, joined to its multicast
/// group on the adapter with `interface_address`.
inline Receiver SacnUniverse1Receiver(const char* interface_address) {
  Receiver receiver{socket(AF_INET, SOCK_DGRAM, 0), q7341d::sacn::kHeaderSize,
                    [](const std::uint8_t* packet, std::size_t) {
                      return packet[113] == 0 && packet[114] == 1;
                    }};
  sockaddr_in port{};
  port.sin_family = AF_INET;
  port.sin_port = htons(q7341d::sacn::kPort);
  bind(receiver.socket, reinterpret_cast<sockaddr*>(&port), sizeof port);
  ip_mreq group{};
  inet_pton(AF_INET, "239.255.0.1", &group.imr_multiaddr);
  inet_pton(AF_INET, interface_address, &group.imr_interface);
  setsockopt(receiver.socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
  return receiver;
}

}  // namespace q7341::bench
