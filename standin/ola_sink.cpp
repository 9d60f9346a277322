// The OLA connection, built as a module of its own so that the stand-in
// driver loads OLA's libraries only once there is a frame to send.

#include <ola/DmxBuffer.h>
#include <ola/client/ClientArgs.h>
#include <ola/client/OlaClient.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "frame_streamer.h"
#include "ola_settings.h"
#include "ola_sink.h"

namespace q7341d {
namespace {

// OLA's client over a socket of our own: OLA's streaming client leaves
// Nagle's algorithm on, which holds a change back behind the ACK of the frame
// before it (milliseconds, after a keep-alive).
class OlaSink final : public FrameSink {
 public:
  explicit OlaSink(const OlaSettings& settings) : m_settings(settings) {}
  OlaSink(const OlaSink&) = delete;
  OlaSink& operator=(const OlaSink&) = delete;
  ~OlaSink() override { Disconnect(); }

  bool Connect() override {
    // A plain connect: never start a daemon of our own, never wait for one.
    m_socket.reset(ola::network::TCPSocket::Connect(
        ola::network::IPV4SocketAddress(ola::network::IPV4Address::Loopback(), m_settings.port)));
    if (!m_socket) return false;
    m_socket->SetNoDelay();
    m_client = std::make_unique<ola::client::OlaClient>(m_socket.get());
    if (!m_client->Setup()) {
      Disconnect();
      return false;
    }
    return true;
  }

  bool Send(std::span<const std::uint8_t> frame) override {
    if (!m_client) return false;
    // Notice a daemon that has gone away before writing to it.
    if (PeerClosed()) {
      Disconnect();
      return false;
    }
    m_buffer.Set(frame.data(), static_cast<unsigned int>(frame.size()));
    m_client->SendDMX(m_settings.universe, m_buffer, ola::client::SendDMXArgs());
    return true;
  }

  void Disconnect() override {
    if (m_client) m_client->Stop();
    m_client.reset();
    m_socket.reset();
  }

  std::string Describe() const override { return DescribeOla(m_settings); }

 private:
  // olad answers nothing on a stream of frames, so a readable socket means
  // it has closed the connection (or reset it).
  bool PeerClosed() const {
    char byte = 0;
    const ssize_t read = recv(m_socket->ReadDescriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  const OlaSettings m_settings;
  std::unique_ptr<ola::network::TCPSocket> m_socket;
  std::unique_ptr<ola::client::OlaClient> m_client;
  ola::DmxBuffer m_buffer;
};

}  // namespace
}  // namespace q7341d

extern "C" Q7341D_OLA_SINK_API q7341d::FrameSink* q7341d_NewOlaSink(
    const q7341d::OlaSettings* settings) {
  try {
    return new q7341d::OlaSink(*settings);
  } catch (...) {
    return nullptr;
  }
}
