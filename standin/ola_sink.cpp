// The OLA connection, built as a module of its own so that the stand-in
// driver loads OLA's libraries only once there is a frame to send.

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/ClientArgs.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>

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
    m_socket.reset(ola::network::TCPSocket::Connect(ola::network::IPV4SocketAddress(
        ola::network::IPV4Address::Loopback(), m_settings.port)));
    if (!m_socket) return false;
    m_socket->SetNoDelay();
    m_events = std::make_unique<ola::io::SelectServer>();
    m_events->AddReadDescriptor(m_socket.get());
    m_client = std::make_unique<ola::client::OlaClient>(m_socket.get());
    m_closed = false;
    if (!m_client->Setup()) {
      Disconnect();
      return false;
    }
    // Only once set up: the handler goes to the channel that Setup makes.
    m_client->SetCloseHandler(ola::NewSingleCallback(this, &OlaSink::Closed));
    return true;
  }

  bool Send(std::span<const std::uint8_t> frame) override {
    if (!m_client) return false;
    // Notice a daemon that has gone away before writing to it.
    m_events->RunOnce(ola::TimeInterval(0, 0));
    if (!m_closed) {
      m_buffer.Set(frame.data(), static_cast<unsigned int>(frame.size()));
      m_client->SendDMX(m_settings.universe, m_buffer, ola::client::SendDMXArgs());
    }
    if (m_closed) Disconnect();
    return m_client != nullptr;
  }

  void Disconnect() override {
    if (m_client) m_client->Stop();
    m_client.reset();
    if (m_events && m_socket) m_events->RemoveReadDescriptor(m_socket.get());
    m_events.reset();
    m_socket.reset();
  }

  std::string Describe() const override { return DescribeOla(m_settings); }

 private:
  void Closed() { m_closed = true; }

  const OlaSettings m_settings;
  std::unique_ptr<ola::network::TCPSocket> m_socket;
  std::unique_ptr<ola::io::SelectServer> m_events;
  std::unique_ptr<ola::client::OlaClient> m_client;
  bool m_closed = false;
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
