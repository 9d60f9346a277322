#pragma once
// UDP sockets as every network output of the stand-in uses them: never
// blocking, above the standard streams, let go of in a forked child, and
// with the system's own words for what went wrong.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/system_error.h"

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

/// `octets`:`port` as a socket address.
sockaddr_in SocketAddress(const std::array<std::uint8_t, 4>& octets, std::uint16_t port);
/// An address in dotted decimal; nullopt for anything else.
std::optional<in_addr> ParseAddress(const std::string& text);
/// A socket address's IPv4 address in dotted decimal.
std::string AddressText(const sockaddr_in& address);
std::string AddressText(const in_addr& address);

}  // namespace q7341d
