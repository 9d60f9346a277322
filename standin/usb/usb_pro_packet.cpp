/*
 * Frames messages for a USB Pro widget and reads its replies back into checked values. The
 * outgoing helpers build their data and leave the framing to Message. Incoming octets pass through
 * Reader::Feed, which hands them to Take and keeps a half-read message in m_begun from one call to
 * the next; the parse functions then take a message's data and return nothing when it is too
 * short.
 */
#include "usb/usb_pro_packet.h"

#include <algorithm>
#include <deque>

#include "base/text.h"

namespace q7341d::usbpro {

std::vector<std::uint8_t> Message(std::uint8_t label, std::span<const std::uint8_t> data) {
  const std::size_t size = std::min(data.size(), kMostData);
  std::vector<std::uint8_t> message;
  message.reserve(size + 5);
  message.push_back(kStart);
  message.push_back(label);
  // The length goes low octet first: a full frame's 513 octets are 0x0201, sent as 0x01, 0x02.
  message.push_back(static_cast<std::uint8_t>(size & 0xff));
  message.push_back(static_cast<std::uint8_t>(size >> 8));
  message.insert(message.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
  message.push_back(kEnd);
  return message;
}

std::vector<std::uint8_t> DmxMessage(std::span<const std::uint8_t> slots) {
  // Three slots give 25 octets, the start code and 24 slots with the last 21 at zero; 600 slots
  // give 513 octets.
  std::vector<std::uint8_t> data(1 + std::clamp(slots.size(), kFewestSlots, kMostSlots), 0);
  std::copy_n(slots.begin(), std::min(slots.size(), kMostSlots), data.begin() + 1);
  return Message(kSendDmx, data);
}

std::vector<std::uint8_t> ParametersRequest() {
  constexpr std::uint8_t kNoUserConfiguration[] = {0, 0};
  return Message(kGetParameters, kNoUserConfiguration);
}

std::vector<Received> Reader::Feed(std::span<const std::uint8_t> bytes, std::size_t most) {
  std::vector<Received> messages;
  // What a start that came to nothing had after it: read again, first.
  std::deque<std::uint8_t> again;
  std::size_t next = 0;
  for (;;) {
    std::uint8_t byte = 0;
    if (!again.empty()) {
      byte = again.front();
      again.pop_front();
    } else if (next < bytes.size()) {
      byte = bytes[next++];
    } else {
      break;
    }
    if (Take(byte, messages, most)) continue;
    // Only the false start is given up; the octets after it go back in front, in order. For 7e 7e
    // 03 05 the length reads as 0x0503, or 1283, which is refused, and 7e 03 05 is read again as
    // the beginning of a label-3 message. Each refusal drops one octet for good, so the loop ends.
    again.insert(again.begin(), m_begun.begin() + 1, m_begun.end());
    m_begun.clear();
    ++m_skipped;
  }
  return messages;
}

bool Reader::Take(std::uint8_t byte, std::vector<Received>& messages, std::size_t most) {
  if (m_begun.empty()) {
    if (byte == kStart) {
      m_begun.push_back(byte);
    } else {
      ++m_skipped;
    }
    return true;
  }
  m_begun.push_back(byte);
  // Start, label, length's two octets, the data, the end.
  constexpr std::size_t kHead = 4;
  if (m_begun.size() == kHead) {
    m_length = m_begun[2] | static_cast<std::size_t>(m_begun[3]) << 8;
    return m_length <= kMostData;  // no message is longer
  }
  if (m_begun.size() < kHead + m_length + 1) return true;
  // The length decides where a message ends, so 0x7e or 0xe7 within the data is plain data.
  if (byte != kEnd) return false;
  if (messages.size() < most) {
    messages.push_back(
        {m_begun[1], std::vector<std::uint8_t>(m_begun.begin() + kHead, m_begun.end() - 1)});
  } else {
    m_skipped += m_begun.size();
  }
  m_begun.clear();
  return true;
}

std::optional<Parameters> ParseParameters(std::span<const std::uint8_t> data) {
  if (data.size() < 5) return std::nullopt;
  // Firmware LSB then MSB; the break and the mark in 10.67 us steps; the
  // rate in frames a second.
  constexpr double kStepUs = 10.67;
  return Parameters{.firmware_major = data[1],
                    .firmware_minor = data[0],
                    .break_us = data[2] * kStepUs,
                    .mark_us = data[3] * kStepUs,
                    .rate = data[4]};
}

std::optional<std::string> ParseSerialNumber(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return std::nullopt;
  constexpr char kDigits[] = "0123456789abcdef";
  std::string serial;
  // From the last octet to the first: 78 56 34 12 gives "12345678".
  for (std::size_t i = 4; i-- > 0;) {
    serial += kDigits[data[i] >> 4];
    serial += kDigits[data[i] & 0x0f];
  }
  return serial;
}

std::optional<Named> ParseNamed(std::span<const std::uint8_t> data) {
  if (data.size() < 2) return std::nullopt;
  constexpr std::size_t kMostName = 32;
  return Named{static_cast<std::uint16_t>(data[0] | data[1] << 8),
               PeerText(data.subspan(2, std::min(data.size() - 2, kMostName)), kMostName)};
}

}  // namespace q7341d::usbpro
