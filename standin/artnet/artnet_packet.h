#pragma once
// Art-Net 4 packets, as the standard lays them out: ArtPoll and
// ArtPollReply for discovery, ArtDmx for the levels. Plain C++, no I/O.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace q7341d::artnet {

inline constexpr std::uint16_t kPort = 6454;  // 0x1936
inline constexpr std::uint16_t kOpPoll = 0x2000;
inline constexpr std::uint16_t kOpPollReply = 0x2100;
inline constexpr std::uint16_t kOpDmx = 0x5000;
inline constexpr std::uint8_t kProtocolVersion = 14;
inline constexpr std::size_t kHeaderSize = 18;  // of ArtDmx, before the slots
inline constexpr std::size_t kPollSize = 22;
inline constexpr std::size_t kPollReplySize = 239;
/// The shortest ArtPollReply a controller must take.
inline constexpr std::size_t kShortestPollReply = 207;
inline constexpr std::size_t kMaxSlots = 512;

/// A 15-bit Port-Address: Net (0-127), Sub-Net (0-15), Universe (0-15).
struct PortAddress {
  std::uint16_t value = 0;  ///< 0 to 32767

  static constexpr std::uint16_t kLast = 32767;
  constexpr std::uint8_t Net() const { return static_cast<std::uint8_t>(value >> 8); }
  constexpr std::uint8_t SubNet() const { return static_cast<std::uint8_t>((value >> 4) & 0x0f); }
  constexpr std::uint8_t Universe() const { return static_cast<std::uint8_t>(value & 0x0f); }
  static constexpr PortAddress Of(unsigned net, unsigned sub_net, unsigned universe) {
    return {
        static_cast<std::uint16_t>((net & 0x7f) << 8 | (sub_net & 0x0f) << 4 | (universe & 0x0f))};
  }
  bool operator==(const PortAddress&) const = default;
  auto operator<=>(const PortAddress&) const = default;
};

/// A Port-Address as written in settings: a number from 0 to 32767, or
/// "net:subnet:universe" (each in its range); nullopt for anything else.
std::optional<PortAddress> ParsePortAddress(std::string_view text);

/// "0:0:1 (1)": both of Art-Net's forms.
std::string DescribePortAddress(PortAddress address);

/// An ArtPoll (Art-Net 4's 22 octets), asking every node to reply.
std::vector<std::uint8_t> Poll();

/// Who sends an ArtPollReply of ours.
struct Controller {
  std::array<std::uint8_t, 4> address{};  ///< our IPv4 address on the poller's network
  std::array<std::uint8_t, 6> mac{};
  std::string short_name;  ///< cut to 17 octets
  std::string long_name;   ///< cut to 63 octets
};

/// The ArtPollReply that a controller with no DMX ports of its own sends
/// in answer to any ArtPoll, as Art-Net asks of every device (239 octets).
std::vector<std::uint8_t> PollReply(const Controller& controller);

/// The ports one ArtPollReply describes: at most four.
inline constexpr std::size_t kPortsPerReply = 4;

/// What a node's ArtPollReply says of one of its bound devices.
struct NodeReply {
  std::array<std::uint8_t, 4> address{};
  std::uint8_t bind_index = 0;
  /// What the node says of itself, as the peer's text it is: cleaned to one
  /// line of valid UTF-8 (base/text.h), within its field's characters.
  std::string short_name;  ///< at most 17 characters
  std::string long_name;   ///< at most 63 characters
  std::string report;      ///< NodeReport, at most 63 characters
  /// The Port-Addresses of its output ports (DMX512 from Art-Net) and of
  /// its input ports, as PortTypes marks them: at most four of each.
  std::vector<PortAddress> outputs;
  std::vector<PortAddress> inputs;
};

/// The reply in `packet`, read only where the packet has it; nullopt when it
/// is no ArtPollReply or shorter than the standard allows (207 octets).
std::optional<NodeReply> ParsePollReply(std::span<const std::uint8_t> packet);

/// True when `packet` is an ArtPoll a controller answers: Art-Net's
/// header, ProtVer 14 or later, and its Flags (Art-Net 3's 14 octets on).
bool IsPoll(std::span<const std::uint8_t> packet);

/// The opcode of an Art-Net packet (ProtVer 14 or later where it has one);
/// nullopt for anything else.
std::optional<std::uint16_t> OpCode(std::span<const std::uint8_t> packet);

/// An ArtDmx for `address` with slots 1 to `slots.size()` (at most 512):
/// its length even and at least 2, the slot after an odd count zero.
/// `sequence` 1 to 255 (0 switches reordering off at the receiver).
std::vector<std::uint8_t> Dmx(PortAddress address, std::uint8_t sequence,
                              std::span<const std::uint8_t> slots);

}  // namespace q7341d::artnet
