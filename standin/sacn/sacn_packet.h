#pragma once
// sACN (ANSI E1.31, "Streaming ACN") data packets, as the standard lays
// them out: root layer, framing layer, DMP layer. Plain C++, no I/O.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/cid.h"

namespace q7341d::sacn {

inline constexpr std::uint16_t kPort = 5568;
inline constexpr std::uint16_t kFirstUniverse = 1;
inline constexpr std::uint16_t kLastUniverse = 63999;
inline constexpr std::uint8_t kDefaultPriority = 100;
inline constexpr std::uint8_t kHighestPriority = 200;
inline constexpr std::size_t kMaxSlots = 512;
/// The framing layer's options.
inline constexpr std::uint8_t kStreamTerminated = 0x40;
/// Octets before the first slot (the DMP layer's start code is the last).
inline constexpr std::size_t kHeaderSize = 126;
/// Universe discovery: the universe whose group the lists go to, and how
/// often a source sends its list.
inline constexpr std::uint16_t kDiscoveryUniverse = 64214;
inline constexpr int kDiscoveryIntervalSeconds = 10;
/// Octets of a discovery packet before its list of universes.
inline constexpr std::size_t kDiscoveryHeaderSize = 120;

/// The multicast group of `universe`: 239.255.hi.lo, as four octets.
std::array<std::uint8_t, 4> MulticastGroup(std::uint16_t universe);

/// A source name as it goes in a packet: UTF-8, cut to the 63 octets that
/// fit before its terminating zero, never inside a character.
std::array<std::uint8_t, 64> SourceNameField(std::string_view name);

/// A universe discovery packet (E1.31 section 8): page 0 of 0, listing
/// `universes` (at most 512, sorted as they are given).
std::vector<std::uint8_t> DiscoveryPacket(const Cid& cid, std::string_view source_name,
                                          std::span<const std::uint16_t> universes);

/// One source's stream of data packets for one universe.
class DataStream {
 public:
  /// `universe` 1 to 63999, `priority` 0 to 200; `source_name` as
  /// SourceNameField cuts it.
  DataStream(const Cid& cid, std::string_view source_name, std::uint16_t universe,
             std::uint8_t priority);
  DataStream(const DataStream&) = delete;
  DataStream& operator=(const DataStream&) = delete;

  /// The packet numbered `sequence` for `slots` (at most 512, after the
  /// start code 0); with `terminated`, it tells receivers that the stream
  /// ends.
  std::vector<std::uint8_t> Next(std::span<const std::uint8_t> slots, std::uint8_t sequence,
                                 bool terminated = false) const;
  /// The same, written over `packet`: its storage is kept, nothing allocated.
  void Next(std::vector<std::uint8_t>& packet, std::span<const std::uint8_t> slots,
            std::uint8_t sequence, bool terminated = false) const;

  std::uint16_t Universe() const { return m_universe; }

 private:
  Cid m_cid;
  std::array<std::uint8_t, 64> m_source_name{};
  std::uint16_t m_universe;
  std::uint8_t m_priority;
};

}  // namespace q7341d::sacn
