#pragma once
// UDP sockets as every network output of the stand-in uses them: never
// blocking, above the standard streams, let go of in a forked child, and
// with the system's own words for what went wrong.

#include <array>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/system_error.h"
#include "net/ipv4.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace q7341d {

#if defined(_WIN32)
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

/// A non-blocking UDP socket of IPv4; kNoSocket, with LastError set, when
/// none can be had. A forked child that never calls the stand-in keeps
/// none of them.
Socket NewUdpSocket();
void CloseSocket(Socket socket);
/// The error of the last socket call on this thread.
int LastError();
/// True when `error` says that the call would have had to wait.
bool WouldBlock(int error);

/// Winsock for as long as it lives, on Windows (each thread that uses
/// sockets has its own, so that none depends on another's); nothing
/// elsewhere.
class NetworkSession {
 public:
  NetworkSession();
  NetworkSession(const NetworkSession&) = delete;
  NetworkSession& operator=(const NetworkSession&) = delete;
  ~NetworkSession();

 private:
  bool m_started = false;
};

/// What one receive gave: a datagram of `size` octets from `from`, or
/// `error` (the system's number; 0 for a datagram).
struct Received {
  std::size_t size = 0;
  sockaddr_in from{};
  int error = 0;
};

/// A datagram of at most `buffer.size()` octets from `socket`, without
/// waiting; the error when there is none.
Received ReceiveFrom(Socket socket, std::span<std::uint8_t> buffer);

/// Reads at most `limit` datagrams with `receive` (as ReceiveFrom does),
/// handing each to `take`, and returns how many came. Only an empty socket
/// ends the round early: an error is one datagram's (Windows reports an
/// ICMP port unreachable for an earlier send on the next receive), never
/// the socket's.
template <typename Receive, typename Take>
std::size_t ReadDatagrams(Receive&& receive, Take&& take, std::size_t limit) {
  std::size_t came = 0;
  for (std::size_t tries = 0; tries < limit; ++tries) {
    const Received got = receive();
    if (got.error == 0) {
      ++came;
      take(got);
    } else if (WouldBlock(got.error)) {
      break;
    }
  }
  return came;
}

/// `address`:`port` as a socket address.
sockaddr_in SocketAddress(const Ipv4Address& address, std::uint16_t port);
/// A socket address's IPv4 address.
Ipv4Address AddressOf(const sockaddr_in& address);

}  // namespace q7341d
