#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ipv4.h"

namespace q7341d {

/// A network adapter with an IPv4 address, as the system names it
/// ("Ethernet 2" on Windows, "eth0" on Linux).
struct NetworkAdapter {
  std::string name;
  Ipv4Address address{};
  Ipv4Address netmask{};
  /// Its network's directed broadcast address; none where it takes none.
  std::optional<Ipv4Address> broadcast = {};

  bool operator==(const NetworkAdapter&) const = default;
  /// `other` lies on this adapter's network.
  bool Reaches(const Ipv4Address& other) const { return OnNetwork(other, address, netmask); }
};

/// The adapters that multicast can leave by: up, running, taking multicast,
/// with an IPv4 address, loopback aside. One entry per address, in the
/// system's order (an adapter with two addresses comes twice).
std::vector<NetworkAdapter> MulticastAdapters();

/// As MulticastAdapters, the adapters that take broadcasts, each with its
/// network's directed broadcast address.
std::vector<NetworkAdapter> BroadcastAdapters();

/// `adapters` with each adapter once, by its first address.
std::vector<NetworkAdapter> EachAdapterOnce(const std::vector<NetworkAdapter>& adapters);

/// The adapters among `adapters` that the settings' `wanted` names: every
/// address of the adapter of that name (in any case), or the one with that
/// address; all of them when `wanted` is empty. Empty when none is up.
std::vector<NetworkAdapter> ChooseAdapters(const std::vector<NetworkAdapter>& adapters,
                                           std::string_view wanted);

/// "Ethernet 2 (10.0.0.2), Wi-Fi (192.168.1.20)", for messages.
std::string DescribeAdapters(const std::vector<NetworkAdapter>& adapters);

}  // namespace q7341d
