#pragma once
// Who else on this computer holds a UDP port: a program that shares a port
// with another gets only some of the datagrams meant for it, so the
// stand-in leaves a port that another program wants.

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/udp.h"

namespace q7341d {

/// True when a socket other than `ours` (kNoSocket: none of ours) is bound
/// to UDP `port` on this computer, IPv4 or IPv6; nullopt when the system
/// cannot tell.
std::optional<bool> OthersHoldUdpPort(std::uint16_t port, Socket ours);

/// How many sockets, other than the one whose inode is `ours` (0: none),
/// are bound to `port` in `table`, a table as Linux lists its UDP sockets
/// (/proc/net/udp, /proc/net/udp6); nullopt when it is not one.
std::optional<int> CountUdpPortHolders(std::string_view table, std::uint16_t port,
                                       unsigned long ours);

}  // namespace q7341d
