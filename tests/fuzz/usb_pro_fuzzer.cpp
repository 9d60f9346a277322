// libFuzzer target: what a USB Pro widget may send, read as the stand-in
// reads it. The first octet sets the pieces' size; the rest is the stream,
// fed to the message reader piece by piece, then to a USB Pro sink as its
// widget's replies while it asks its questions and sends frames. Properties:
// - the reader holds at most one message's octets: all it was fed is taken
//   in messages, skipped, or held, and what is held fits one message;
// - no message carries more than a message may;
// - each reply read is a checked one, and a name one clean line within its
//   field;
// - the sink reads a bounded amount at each service, and what it tells of
//   itself is clean text whatever came.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/utf8_text.h"
#include "usb/usb_pro_packet.h"
#include "usb/usb_pro_sink.h"

namespace {

using namespace q7341d;
using namespace std::chrono_literals;

[[noreturn]] void Fail(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// One line of valid UTF-8 (at most `most` characters): cleaning it again
// changes nothing.
bool Clean(const std::string& text, std::size_t most = std::string::npos) {
  return q7341::utf8::OneLine(text, most) == text;
}

// A port whose widget says what the input says, a piece at each read.
class InputPort final : public SerialPort {
 public:
  InputPort(std::span<const std::uint8_t> replies, std::size_t piece,
            std::shared_ptr<std::size_t> read)
      : m_replies(replies), m_piece(piece), m_read(std::move(read)) {}
  Result Write(std::span<const std::uint8_t> bytes) override { return {.done = bytes.size()}; }
  Result Read(std::span<std::uint8_t> bytes) override {
    if (m_replies.empty()) return {.would_block = true};
    const std::size_t got = std::min({bytes.size(), m_piece, m_replies.size()});
    std::copy_n(m_replies.begin(), got, bytes.begin());
    m_replies = m_replies.subspan(got);
    *m_read += got;
    return {.done = got};
  }
  std::optional<std::size_t> Unsent() override { return 0; }
  bool SetBreak(bool) override { return true; }
  const std::string& Name() const override { return m_name; }

 private:
  std::span<const std::uint8_t> m_replies;
  std::size_t m_piece;
  std::shared_ptr<std::size_t> m_read;  // by every port the sink opens, in turn
  std::string m_name = "/dev/ttyUSB0";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64 * 16;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  usbpro::Reader reader;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const auto messages = reader.Feed(stream.subspan(at, std::min(piece, stream.size() - at)), 4);
    for (const usbpro::Received& message : messages) {
      if (message.data.size() > usbpro::kMostData) Fail("a message longer than any");
      taken += 5 + message.data.size();
      usbpro::ParseParameters(message.data);
      usbpro::ParseSerialNumber(message.data);
      if (const auto named = usbpro::ParseNamed(message.data)) {
        if (!Clean(named->name, 32)) {
          Fail("a name that is not one clean line within its field");
        }
      }
    }
    const std::size_t fed = std::min(at + piece, stream.size());
    const std::size_t accounted = taken + static_cast<std::size_t>(reader.Skipped());
    if (accounted > fed || fed - accounted > usbpro::kMostData + 5) {
      Fail("the reader holds more than one message");
    }
  }

  // The sink, asking its questions of a widget that answers with the input.
  const auto read = std::make_shared<std::size_t>(0);
  SerialSystem system{[&](const std::string&, const LineSettings&) -> OpenedPort {
                        return {std::make_unique<InputPort>(stream, piece, read)};
                      },
                      [] { return std::vector<PortIdentity>{}; }};
  UsbSettings settings;
  settings.port = "/dev/ttyUSB0";
  const auto sink = MakeUsbProSink(
      settings, [](std::string_view) {}, system);
  FrameSink::Clock::time_point now{};
  const std::uint8_t frame[] = {1, 2, 3, 4};
  for (int i = 0; i < 400; ++i) {
    const std::size_t before = *read;
    const SinkStatus status = sink->Service(now);
    if (*read - before > 4096 + 512) {
      Fail("a service read without bound");
    }
    if (status.ready && i % 7 == 0) sink->Send(frame, now);
    now += 5ms;
  }
  const SinkReport report = sink->Report();
  if (!Clean(report.line) || !Clean(report.problem)) Fail("the line is not clean text");
  for (const std::string& detail : report.details) {
    if (!Clean(detail)) Fail("a detail is not clean text");
  }
  return 0;
}
