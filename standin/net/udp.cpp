#include "net/udp.h"

#include <cstring>

#if defined(_WIN32)
#include <mswsock.h>
#else
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>

#include "base/guest.h"
#endif

namespace q7341d {

#if defined(_WIN32)
Socket NewUdpSocket() {
  const Socket socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  u_long on = 1;
  if (socket != kNoSocket && ioctlsocket(socket, FIONBIO, &on) != 0) {
    const int error = LastError();
    closesocket(socket);
    WSASetLastError(error);
    return kNoSocket;
  }
  // An ICMP port unreachable for a datagram sent earlier would otherwise
  // come back as WSAECONNRESET on a later receive. Where the system cannot
  // switch it off, the reads go on past such errors all the same.
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
           nullptr);
  return socket;
}

void CloseSocket(Socket socket) { closesocket(socket); }
int LastError() { return WSAGetLastError(); }
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK; }

NetworkSession::NetworkSession() {
  WSADATA data{};
  m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

NetworkSession::~NetworkSession() {
  if (m_started) WSACleanup();
}
#else
Socket NewUdpSocket() {
  const Socket socket =
      AboveStandardStreams(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  LetGoInAChild(socket);
  return socket;
}

void CloseSocket(Socket socket) {
  KeepInAChild(socket);
  close(socket);
}

int LastError() { return errno; }
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Sockets need no start-up here.
NetworkSession::NetworkSession() = default;
NetworkSession::~NetworkSession() = default;
#endif

Received ReceiveFrom(Socket socket, std::span<std::uint8_t> buffer) {
  Received got;
#if defined(_WIN32)
  int size = sizeof got.from;
#else
  socklen_t size = sizeof got.from;
#endif
  const auto came = recvfrom(socket, reinterpret_cast<char*>(buffer.data()),
                             static_cast<int>(buffer.size()), 0,
                             reinterpret_cast<sockaddr*>(&got.from), &size);
  if (came < 0) {
    got.error = LastError();
  } else {
    got.size = static_cast<std::size_t>(came);
  }
  return got;
}

sockaddr_in SocketAddress(const Ipv4Address& address, std::uint16_t port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  std::memcpy(&socket_address.sin_addr, address.data(), address.size());
  return socket_address;
}

Ipv4Address AddressOf(const sockaddr_in& address) {
  Ipv4Address octets{};
  std::memcpy(octets.data(), &address.sin_addr, octets.size());
  return octets;
}

}  // namespace q7341d
