// The OLA connection, built as a module of its own so that the stand-in
// driver loads OLA's libraries only once there is a frame to send.

#include <ola/DmxBuffer.h>
#include <ola/client/StreamingClient.h>

#include <memory>
#include <string>

#include "frame_streamer.h"
#include "ola_settings.h"
#include "ola_sink.h"

namespace q7341d {
namespace {

class OlaSink final : public FrameSink {
 public:
  explicit OlaSink(const OlaSettings& settings) : m_settings(settings) {}

  bool Connect() override {
    ola::client::StreamingClient::Options options;
    // Never fork a daemon of our own, and never sleep waiting for one.
    options.auto_start = false;
    options.server_port = m_settings.port;
    m_client = std::make_unique<ola::client::StreamingClient>(options);
    if (!m_client->Setup()) m_client.reset();
    return m_client != nullptr;
  }

  bool Send(std::span<const std::uint8_t> frame) override {
    if (!m_client) return false;
    m_buffer.Set(frame.data(), static_cast<unsigned int>(frame.size()));
    return m_client->SendDmx(m_settings.universe, m_buffer);
  }

  void Disconnect() override {
    if (m_client) m_client->Stop();
    m_client.reset();
  }

  std::string Describe() const override { return DescribeOla(m_settings); }

 private:
  const OlaSettings m_settings;
  std::unique_ptr<ola::client::StreamingClient> m_client;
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
