#pragma once
// A destination as the settings give it, an address or a host name,
// followed while a session lasts: one policy, and one set of lines, for
// every network output.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/ipv4.h"
#include "net/name_lookup.h"

namespace q7341d {

/// An address, or a host name whose newest address is followed: looked up
/// on a thread of its own (NameLookup), again a second after a failure, now
/// and then after a success, and at once when a send to it failed. The
/// address found before stays while the name is not found again.
class Destination {
 public:
  /// What following it found since the last call.
  struct News {
    bool moved = false;  ///< the address is new: found at last, or changed
    /// What stops it, for one line: no thread for the look-up, or a name not
    /// found while no address is known; empty when nothing does.
    std::string problem;
  };

  /// `text` as the settings hold it (an address or a host name), for `port`.
  Destination(std::string text, std::uint16_t port);
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  const std::string& Text() const { return m_text; }
  bool ByName() const { return m_lookup != nullptr; }
  /// Carries a name's look-up on; an address has nothing to follow.
  News Follow();
  /// The address now; nullopt while a name has not been found yet.
  const std::optional<Ipv4Address>& Address() const { return m_address; }
  /// A send to it failed: a name may have moved, and is looked up again.
  void SendFailed();

 private:
  std::string m_text;
  std::optional<Ipv4Address> m_address;
  std::unique_ptr<NameLookup> m_lookup;
  std::uint64_t m_seen = 0;  // the look-up whose result is taken
};

}  // namespace q7341d
