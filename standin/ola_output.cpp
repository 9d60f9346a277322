#include "ola_output.h"

#include <ola/DmxBuffer.h>
#include <ola/client/StreamingClient.h>

#include <iostream>
#include <string>

#include "frame_streamer.h"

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

  std::string Describe() const override {
    return "OLA at 127.0.0.1:" + std::to_string(m_settings.port) + ", universe " +
           std::to_string(m_settings.universe);
  }

 private:
  const OlaSettings m_settings;
  std::unique_ptr<ola::client::StreamingClient> m_client;
  ola::DmxBuffer m_buffer;
};

}  // namespace

std::unique_ptr<Output> MakeOlaOutput(const OlaSettings& settings) {
  return std::make_unique<FrameStreamer>(
      [settings] { return std::make_unique<OlaSink>(settings); }, FrameStreamer::Timing{},
      [](std::string_view line) { std::cerr << line << std::endl; });
}

}  // namespace q7341d
