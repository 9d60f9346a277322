#pragma once
// What a controller reads on UDP port 6454, datagram by datagram, and the
// nodes it learns of: which of them take its Port-Address (its
// subscribers), as the standard's subscription counts them. Every datagram
// is untrusted: one that does not parse is counted and skipped, nothing is
// sized by a packet, and the table has a bound. Plain C++, no I/O.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "artnet/artnet_packet.h"
#include "net/ipv4.h"

namespace q7341d::artnet {

/// What a datagram was, to the controller.
enum class Heard {
  kPoll,       ///< an ArtPoll: every device answers it, the poller too
  kReply,      ///< a node's ArtPollReply, taken into the table
  kJoined,     ///< a reply of a node that has just begun to take our Port-Address
  kOwnReply,   ///< one of the controller's own replies, come back
  kIgnored,    ///< Art-Net of no use here (ArtDmx, another network's reply)
  kMalformed,  ///< not Art-Net as the standard lays it out: skipped
  kTableFull,  ///< a reply of a node past the table's bound: skipped
};

/// A node as its replies describe it, by its address.
struct KnownNode {
  Ipv4Address address{};
  std::string name;         ///< its short name, clean (base/text.h)
  std::string long_name;    ///< clean too
  bool subscribes = false;  ///< one of its devices takes our Port-Address
};

/// A node that takes our Port-Address, by its address.
struct Subscriber {
  Ipv4Address address{};
  std::string name;  ///< its short name; empty when it gave none

  bool operator==(const Subscriber&) const = default;
};

class NodeTable {
 public:
  using Clock = std::chrono::steady_clock;

  /// Bound devices (an address and a BindIndex) kept at most: far more
  /// than a rig's nodes, few enough that a flood costs nothing.
  static constexpr std::size_t kMaxDevices = 512;
  /// Own replies recognised at most: one for each adapter.
  static constexpr std::size_t kMaxOwnReplies = 32;

  /// Counts of what was skipped, for the status.
  struct Skipped {
    std::uint64_t malformed = 0;
    std::uint64_t table_full = 0;
  };

  explicit NodeTable(PortAddress ours) : m_ours(ours) {}

  /// Reads `datagram` from `from`; a reply goes into the table only when
  /// `subscribes` (it came from a network the controller sends on).
  Heard Take(std::span<const std::uint8_t> datagram, const Ipv4Address& from, Clock::time_point now,
             bool subscribes = true);
  /// A reply the controller sent: when it comes back, it is its own.
  void OwnReply(std::span<const std::uint8_t> reply);
  /// Drops the devices that answered no poll within `after`.
  void Forget(Clock::time_point now, Clock::duration after);

  /// Each address once, in address order.
  std::vector<Subscriber> Subscribers() const;
  /// Every node that answered, each address once, in address order.
  std::vector<KnownNode> Nodes() const;
  std::size_t Devices() const { return m_devices.size(); }
  const Skipped& Skips() const { return m_skipped; }

 private:
  struct Device {
    std::string name;
    std::string long_name;
    bool subscribes = false;
    Clock::time_point seen;
  };

  Heard TakeReply(const NodeReply& reply, const Ipv4Address& from, Clock::time_point now);

  const PortAddress m_ours;
  std::map<std::pair<Ipv4Address, std::uint8_t>, Device> m_devices;  // by address and BindIndex
  std::vector<std::vector<std::uint8_t>> m_own_replies;
  Skipped m_skipped;
};

}  // namespace q7341d::artnet
