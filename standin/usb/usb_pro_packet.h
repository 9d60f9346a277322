#pragma once
// The USB Pro widgets' serial messages: 0x7E, a label, the data's length
// (LSB, MSB), the data, 0xE7. Label 6 sends a DMX frame; 3, 10, 77 and 78
// ask for the widget's parameters, serial number, maker and name. Plain
// C++, no I/O: what a widget sends is read from a span into checked results.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace q7341d::usbpro {

inline constexpr std::uint8_t kStart = 0x7e;
inline constexpr std::uint8_t kEnd = 0xe7;
inline constexpr std::uint8_t kGetParameters = 3;
inline constexpr std::uint8_t kSendDmx = 6;
inline constexpr std::uint8_t kGetSerialNumber = 10;
inline constexpr std::uint8_t kGetMaker = 77;
inline constexpr std::uint8_t kGetName = 78;
/// The most data a message carries.
inline constexpr std::size_t kMostData = 600;
/// A frame's fewest slots: the widgets send no shorter DMX packet.
inline constexpr std::size_t kFewestSlots = 24;
inline constexpr std::size_t kMostSlots = 512;

/// One message, framed.
std::vector<std::uint8_t> Message(std::uint8_t label, std::span<const std::uint8_t> data = {});
/// A label-6 message: start code 0, then `slots` (at most 512), padded with
/// zeros to the fewest a widget sends.
std::vector<std::uint8_t> DmxMessage(std::span<const std::uint8_t> slots);
/// A label-3 message: the parameters, with no user configuration.
std::vector<std::uint8_t> ParametersRequest();

/// A message as it came from a widget.
struct Received {
  std::uint8_t label = 0;
  std::vector<std::uint8_t> data;
};

/// Reads a widget's stream a piece at a time: whatever comes (noise, a cut
/// message, a length beyond any message's), it holds at most one message's
/// octets, and when what began as a message is none, it looks for the next
/// start within it.
class Reader {
 public:
  /// The messages completed by `bytes`, at most `most` of them (the rest of
  /// that piece is still read, its messages counted as dropped).
  std::vector<Received> Feed(std::span<const std::uint8_t> bytes, std::size_t most = 16);
  /// Octets that were not part of any message taken, so far.
  std::uint64_t Skipped() const { return m_skipped; }

 private:
  /// Takes one octet; false when the message begun is none after all.
  bool Take(std::uint8_t byte, std::vector<Received>& messages, std::size_t most);

  std::vector<std::uint8_t> m_begun;  // from its start octet on; empty: none begun
  std::size_t m_length = 0;
  std::uint64_t m_skipped = 0;
};

/// A widget's parameters (the reply to label 3).
struct Parameters {
  std::uint8_t firmware_major = 0;
  std::uint8_t firmware_minor = 0;
  double break_us = 0;  ///< the break it sends, in microseconds
  double mark_us = 0;   ///< its mark after break
  int rate = 0;         ///< frames a second; 0: as fast as it can
};
std::optional<Parameters> ParseParameters(std::span<const std::uint8_t> data);

/// The serial number (the reply to label 10): four octets of BCD, least
/// significant first, as the widget's label shows it ("12345678").
std::optional<std::string> ParseSerialNumber(std::span<const std::uint8_t> data);

/// A maker's or device's name (the reply to label 77 or 78): its ESTA id,
/// then up to 32 octets of text, cleaned to one line.
struct Named {
  std::uint16_t id = 0;
  std::string name;
};
std::optional<Named> ParseNamed(std::span<const std::uint8_t> data);

}  // namespace q7341d::usbpro
