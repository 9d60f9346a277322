#include "sacn/sacn_packet.h"

#include <algorithm>
#include <cstring>

namespace q7341d::sacn {
namespace {

// The namespace of this program's name-based CIDs (a random UUID).
constexpr Cid kCidNamespace = {0x66, 0xa7, 0x4e, 0x90, 0x69, 0x0a, 0x4b, 0xb5,
                               0xa8, 0xdf, 0x67, 0x17, 0x92, 0x56, 0x2d, 0x8d};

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

std::uint32_t RotateLeft(std::uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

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

std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> data) {
  std::uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::vector<std::uint8_t> message(data.begin(), data.end());
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* word = &message[block + 4 * static_cast<std::size_t>(i)];
      w[i] = static_cast<std::uint32_t>(word[0]) << 24 | static_cast<std::uint32_t>(word[1]) << 16 |
             static_cast<std::uint32_t>(word[2]) << 8 | word[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f = 0;
      std::uint32_t k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const std::uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<std::uint8_t, 20> digest{};
  for (std::size_t i = 0; i < 20; ++i) {
    digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  }
  return digest;
}

Cid NameBasedCid(std::string_view name) {
  std::vector<std::uint8_t> input(kCidNamespace.begin(), kCidNamespace.end());
  input.insert(input.end(), name.begin(), name.end());
  const auto digest = Sha1(input);
  Cid cid{};
  std::copy_n(digest.begin(), cid.size(), cid.begin());
  cid[6] = static_cast<std::uint8_t>((cid[6] & 0x0f) | 0x50);  // version 5
  cid[8] = static_cast<std::uint8_t>((cid[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  return cid;
}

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
  slots = slots.first(std::min(slots.size(), kMaxSlots));
  std::vector<std::uint8_t> packet(kHeaderSize + slots.size(), 0);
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
  return packet;
}

}  // namespace q7341d::sacn
