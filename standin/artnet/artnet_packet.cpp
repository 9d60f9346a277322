#include "artnet/artnet_packet.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/text.h"

namespace q7341d::artnet {
namespace {

constexpr char kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};
// An ArtPollReply's fields, where the standard puts them.
constexpr std::size_t kReplyAddress = 10;
constexpr std::size_t kReplyPort = 14;
constexpr std::size_t kReplyVersion = 16;
constexpr std::size_t kReplyNetSwitch = 18;
constexpr std::size_t kReplySubSwitch = 19;
constexpr std::size_t kReplyOem = 20;
constexpr std::size_t kReplyStatus1 = 23;
constexpr std::size_t kReplyEstaMan = 24;
constexpr std::size_t kReplyShortName = 26;
constexpr std::size_t kReplyLongName = 44;
constexpr std::size_t kReplyNodeReport = 108;
constexpr std::size_t kReplyNumPorts = 172;
constexpr std::size_t kReplyPortTypes = 174;
constexpr std::size_t kReplySwIn = 186;
constexpr std::size_t kReplySwOut = 190;
constexpr std::size_t kReplyStyle = 200;
constexpr std::size_t kReplyMac = 201;
constexpr std::size_t kReplyBindIp = 207;
constexpr std::size_t kReplyBindIndex = 211;
constexpr std::size_t kReplyStatus2 = 212;
// A controller, as a console is (Style StController).
constexpr std::uint8_t kStyleController = 0x01;
// Status2: Port-Addresses of 15 bits (Art-Net 3 and later).
constexpr std::uint8_t kStatus2PortAddress15 = 0x08;
// Status1: indicators in their normal state, addresses set on the device.
constexpr std::uint8_t kStatus1 = 0xd0;
// PortTypes: the port outputs DMX512 from the network; it inputs DMX512
// to the network.
constexpr std::uint8_t kPortOutputs = 0x80;
constexpr std::uint8_t kPortInputs = 0x40;
// ArtPoll's Flags, the last field of Art-Net 3's 14 octets.
constexpr std::size_t kPollFlags = 12;
// ESTA's code for prototypes and experiments; no OEM code of its own.
constexpr std::uint16_t kEstaMan = 0x7ff0;
constexpr std::uint16_t kOemUnknown = 0x00ff;

std::vector<std::uint8_t> Header(std::uint16_t opcode, std::size_t size) {
  std::vector<std::uint8_t> packet(size, 0);
  std::memcpy(packet.data(), kId, sizeof kId);
  packet[8] = static_cast<std::uint8_t>(opcode);  // low byte first
  packet[9] = static_cast<std::uint8_t>(opcode >> 8);
  return packet;
}

void PutText(std::vector<std::uint8_t>& packet, std::size_t at, std::size_t size,
             std::string_view text) {
  // Null-terminated within its field.
  text = text.substr(0, size - 1);
  std::copy(text.begin(), text.end(), packet.begin() + static_cast<std::ptrdiff_t>(at));
}

// A null-terminated text field, a peer's: one that fills its field whole
// keeps its last octet for the terminator, and whatever it holds is cleaned.
std::string TextAt(std::span<const std::uint8_t> packet, std::size_t at, std::size_t size) {
  return PeerText(packet.subspan(at, size - 1), size - 1);
}

std::optional<unsigned> Number(std::string_view text, unsigned last) {
  unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      value > last) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<PortAddress> ParsePortAddress(std::string_view text) {
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) {
    const auto value = Number(text, PortAddress::kLast);
    if (!value) return std::nullopt;
    return PortAddress{static_cast<std::uint16_t>(*value)};
  }
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto net = Number(text.substr(0, first), 127);
  const auto sub_net = Number(text.substr(first + 1, second - first - 1), 15);
  const auto universe = Number(text.substr(second + 1), 15);
  if (!net || !sub_net || !universe) return std::nullopt;
  return PortAddress::Of(*net, *sub_net, *universe);
}

std::string DescribePortAddress(PortAddress address) {
  return std::to_string(address.Net()) + ":" + std::to_string(address.SubNet()) + ":" +
         std::to_string(address.Universe()) + " (" + std::to_string(address.value) + ")";
}

std::vector<std::uint8_t> Poll() {
  std::vector<std::uint8_t> packet = Header(kOpPoll, kPollSize);
  packet[11] = kProtocolVersion;  // ProtVerHi 0, ProtVerLo 14
  // Flags 0: replies only when polled, no diagnostics, not targeted.
  // Priority, the targeted range, EstaMan and Oem: 0.
  return packet;
}

std::vector<std::uint8_t> PollReply(const Controller& controller) {
  std::vector<std::uint8_t> packet = Header(kOpPollReply, kPollReplySize);
  std::copy(controller.address.begin(), controller.address.end(), packet.begin() + kReplyAddress);
  packet[kReplyPort] = static_cast<std::uint8_t>(kPort);  // low byte first
  packet[kReplyPort + 1] = static_cast<std::uint8_t>(kPort >> 8);
  packet[kReplyVersion + 1] = 1;
  packet[kReplyNetSwitch] = 0;
  packet[kReplySubSwitch] = 0;
  packet[kReplyOem] = static_cast<std::uint8_t>(kOemUnknown >> 8);
  packet[kReplyOem + 1] = static_cast<std::uint8_t>(kOemUnknown);
  packet[kReplyStatus1] = kStatus1;
  packet[kReplyEstaMan] = static_cast<std::uint8_t>(kEstaMan);  // low byte first
  packet[kReplyEstaMan + 1] = static_cast<std::uint8_t>(kEstaMan >> 8);
  PutText(packet, kReplyShortName, 18, controller.short_name);
  PutText(packet, kReplyLongName, 64, controller.long_name);
  PutText(packet, kReplyNodeReport, 64, "#0001 [0000] OK");
  // No DMX ports of its own: NumPorts 0, every port type 0.
  packet[kReplyNumPorts + 1] = 0;
  packet[kReplyStyle] = kStyleController;
  std::copy(controller.mac.begin(), controller.mac.end(), packet.begin() + kReplyMac);
  std::copy(controller.address.begin(), controller.address.end(), packet.begin() + kReplyBindIp);
  packet[kReplyBindIndex] = 1;  // the root device
  packet[kReplyStatus2] = kStatus2PortAddress15;
  return packet;
}

std::optional<std::uint16_t> OpCode(std::span<const std::uint8_t> packet) {
  if (packet.size() < 10 || std::memcmp(packet.data(), kId, sizeof kId) != 0) return std::nullopt;
  const auto opcode = static_cast<std::uint16_t>(packet[8] | packet[9] << 8);
  // ArtPollReply carries no protocol version; the others do, from offset 10.
  if (opcode != kOpPollReply && (packet.size() < 12 || packet[10] * 256 + packet[11] < 14)) {
    return std::nullopt;
  }
  return opcode;
}

bool IsPoll(std::span<const std::uint8_t> packet) {
  return packet.size() > kPollFlags && OpCode(packet) == kOpPoll;
}

std::optional<NodeReply> ParsePollReply(std::span<const std::uint8_t> packet) {
  if (packet.size() < kShortestPollReply || OpCode(packet) != kOpPollReply) return std::nullopt;
  NodeReply reply;
  std::copy_n(packet.begin() + kReplyAddress, 4, reply.address.begin());
  // Older nodes send the short reply, which ends before BindIndex.
  if (packet.size() > kReplyBindIndex) reply.bind_index = packet[kReplyBindIndex];
  reply.short_name = TextAt(packet, kReplyShortName, 18);
  reply.long_name = TextAt(packet, kReplyLongName, 64);
  reply.report = TextAt(packet, kReplyNodeReport, 64);
  // PortTypes says which of the four ports there are, whatever NumPorts
  // says: the standard's subscription counts every one, inputs too.
  const auto at = [&](std::size_t field, std::size_t port) {
    return PortAddress::Of(packet[kReplyNetSwitch], packet[kReplySubSwitch], packet[field + port]);
  };
  for (std::size_t port = 0; port < kPortsPerReply; ++port) {
    const std::uint8_t type = packet[kReplyPortTypes + port];
    if ((type & kPortOutputs) != 0) reply.outputs.push_back(at(kReplySwOut, port));
    if ((type & kPortInputs) != 0) reply.inputs.push_back(at(kReplySwIn, port));
  }
  return reply;
}

std::vector<std::uint8_t> Dmx(PortAddress address, std::uint8_t sequence,
                              std::span<const std::uint8_t> slots) {
  slots = slots.first(std::min(slots.size(), kMaxSlots));
  // Even, and at least two slots; the one that pads is zero.
  const std::size_t length = std::max<std::size_t>(2, (slots.size() + 1) & ~std::size_t{1});
  std::vector<std::uint8_t> packet = Header(kOpDmx, kHeaderSize + length);
  packet[11] = kProtocolVersion;
  packet[12] = sequence;
  packet[13] = 0;                                         // Physical: the one port this comes from
  packet[14] = static_cast<std::uint8_t>(address.value);  // SubUni
  packet[15] = static_cast<std::uint8_t>(address.value >> 8);  // Net
  packet[16] = static_cast<std::uint8_t>(length >> 8);         // high byte first
  packet[17] = static_cast<std::uint8_t>(length);
  std::copy(slots.begin(), slots.end(), packet.begin() + kHeaderSize);
  return packet;
}

}  // namespace q7341d::artnet
