#include "sacn/sacn_packet.h"

#include <algorithm>
#include <cstring>

namespace q7341d::sacn {
namespace {

constexpr std::uint8_t kAcnPacketIdentifier[12] = {0x41, 0x53, 0x43, 0x2d, 0x45, 0x31,
                                                   0x2e, 0x31, 0x37, 0x00, 0x00, 0x00};
constexpr std::uint32_t kVectorRootE131Data = 0x00000004;
constexpr std::uint32_t kVectorRootE131Extended = 0x00000008;
constexpr std::uint32_t kVectorE131DataPacket = 0x00000002;
constexpr std::uint32_t kVectorE131ExtendedDiscovery = 0x00000002;
constexpr std::uint32_t kVectorUniverseDiscoveryUniverseList = 0x00000001;
constexpr std::uint8_t kVectorDmpSetProperty = 0x02;
constexpr std::uint8_t kAddressAndDataType = 0xa1;
// Where each layer begins; a PDU's length counts from there to the end.
constexpr std::size_t kRootPdu = 16;
constexpr std::size_t kFramingPdu = 38;
constexpr std::size_t kDmpPdu = 115;
constexpr std::size_t kDiscoveryPdu = 112;
constexpr std::size_t kMaxDiscoveryUniverses = 512;

void Put16(std::vector<std::uint8_t>& packet, std::size_t at, std::uint16_t value) {
  packet[at] = static_cast<std::uint8_t>(value >> 8);
  packet[at + 1] = static_cast<std::uint8_t>(value);
}

void Put32(std::vector<std::uint8_t>& packet, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) packet[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A PDU's flags (always 0x7) and its length from `start` to the end.
void PutFlagsAndLength(std::vector<std::uint8_t>& packet, std::size_t start) {
  Put16(packet, start, static_cast<std::uint16_t>(0x7000 | (packet.size() - start)));
}

// The root layer, the same in every packet but for its vector.
void PutRootLayer(std::vector<std::uint8_t>& packet, std::uint32_t vector, const Cid& cid) {
  Put16(packet, 0, 0x0010);  // preamble size
  Put16(packet, 2, 0x0000);  // post-amble size
  std::memcpy(&packet[4], kAcnPacketIdentifier, sizeof kAcnPacketIdentifier);
  PutFlagsAndLength(packet, kRootPdu);
  Put32(packet, 18, vector);
  std::copy(cid.begin(), cid.end(), packet.begin() + 22);
}

}  // namespace

std::array<std::uint8_t, 4> MulticastGroup(std::uint16_t universe) {
  return {239, 255, static_cast<std::uint8_t>(universe >> 8), static_cast<std::uint8_t>(universe)};
}

std::array<std::uint8_t, 64> SourceNameField(std::string_view name) {
  std::array<std::uint8_t, 64> field{};
  std::size_t size = std::min(name.size(), field.size() - 1);
  // Never half a character: back off over UTF-8 continuation octets.
  if (size < name.size()) {
    while (size > 0 && (static_cast<std::uint8_t>(name[size]) & 0xc0) == 0x80) --size;
  }
  std::memcpy(field.data(), name.data(), size);
  return field;
}

std::vector<std::uint8_t> DiscoveryPacket(const Cid& cid, std::string_view source_name,
                                          std::span<const std::uint16_t> universes) {
  universes = universes.first(std::min(universes.size(), kMaxDiscoveryUniverses));
  std::vector<std::uint8_t> packet(kDiscoveryHeaderSize + 2 * universes.size(), 0);
  PutRootLayer(packet, kVectorRootE131Extended, cid);
  // Framing layer: vector, source name, four reserved octets.
  PutFlagsAndLength(packet, kFramingPdu);
  Put32(packet, 40, kVectorE131ExtendedDiscovery);
  const auto name = SourceNameField(source_name);
  std::copy(name.begin(), name.end(), packet.begin() + 44);
  // Universe discovery layer: page 0, last page 0, the universes.
  PutFlagsAndLength(packet, kDiscoveryPdu);
  Put32(packet, 114, kVectorUniverseDiscoveryUniverseList);
  packet[118] = 0;
  packet[119] = 0;
  for (std::size_t i = 0; i < universes.size(); ++i) {
    Put16(packet, kDiscoveryHeaderSize + 2 * i, universes[i]);
  }
  return packet;
}

DataStream::DataStream(const Cid& cid, std::string_view source_name, std::uint16_t universe,
                       std::uint8_t priority)
    : m_cid(cid),
      m_source_name(SourceNameField(source_name)),
      m_universe(std::clamp(universe, kFirstUniverse, kLastUniverse)),
      m_priority(std::min(priority, kHighestPriority)) {}

std::vector<std::uint8_t> DataStream::Next(std::span<const std::uint8_t> slots,
                                           std::uint8_t sequence, bool terminated) const {
  std::vector<std::uint8_t> packet;
  Next(packet, slots, sequence, terminated);
  return packet;
}

void DataStream::Next(std::vector<std::uint8_t>& packet, std::span<const std::uint8_t> slots,
                      std::uint8_t sequence, bool terminated) const {
  slots = slots.first(std::min(slots.size(), kMaxSlots));
  // Every octet of the header is written below.
  packet.resize(kHeaderSize + slots.size());
  PutRootLayer(packet, kVectorRootE131Data, m_cid);
  // Framing layer.
  PutFlagsAndLength(packet, kFramingPdu);
  Put32(packet, 40, kVectorE131DataPacket);
  std::copy(m_source_name.begin(), m_source_name.end(), packet.begin() + 44);
  packet[108] = m_priority;
  Put16(packet, 109, 0);  // no synchronization
  packet[111] = sequence;
  packet[112] = terminated ? kStreamTerminated : 0;
  Put16(packet, 113, m_universe);
  // DMP layer: start code 0, then the slots.
  PutFlagsAndLength(packet, kDmpPdu);
  packet[117] = kVectorDmpSetProperty;
  packet[118] = kAddressAndDataType;
  Put16(packet, 119, 0x0000);  // first property address
  Put16(packet, 121, 0x0001);  // address increment
  Put16(packet, 123, static_cast<std::uint16_t>(1 + slots.size()));
  packet[125] = 0;  // start code
  std::copy(slots.begin(), slots.end(), packet.begin() + kHeaderSize);
}

}  // namespace q7341d::sacn
