#pragma once
// Who else on this computer holds a UDP port: a program that shares a port
// with another gets only some of the datagrams meant for it, so the
// stand-in leaves a port that another program wants.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/udp.h"

namespace q7341d {

/// The sockets other than ours that hold a UDP port on this computer.
struct UdpPortHolders {
  /// IPv4 sockets: they take the port's IPv4 datagrams.
  int ipv4 = 0;
  /// IPv6 sockets, each by an identity of its own (its inode on Linux, its
  /// process and address on Windows). One takes IPv4 datagrams too unless
  /// it is IPv6-only, which the system's tables do not tell: a bind of
  /// the IPv4 port without sharing, which only those that take IPv4 stop,
  /// does.
  std::vector<std::string> ipv6;
};

/// The holders of UDP `port` other than `ours` (kNoSocket: none of ours);
/// nullopt when the system cannot tell.
std::optional<UdpPortHolders> OtherUdpPortHolders(std::uint16_t port, Socket ours);

/// The inodes of the sockets, other than the one whose inode is `ours` (0:
/// none), bound to `port` in `table`, a table as Linux lists its UDP
/// sockets (/proc/net/udp, /proc/net/udp6); nullopt when it is not one.
std::optional<std::vector<unsigned long>> UdpPortHolderInodes(std::string_view table,
                                                              std::uint16_t port,
                                                              unsigned long ours);

}  // namespace q7341d
