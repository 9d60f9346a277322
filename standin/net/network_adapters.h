#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace q7341d {

/// A network adapter with an IPv4 address, as the system names it
/// ("Ethernet 2" on Windows, "eth0" on Linux).
struct NetworkAdapter {
  std::string name;
  std::string address;  ///< dotted decimal
  std::string netmask = {};
  std::string broadcast = {};  ///< its network's directed broadcast address

  bool operator==(const NetworkAdapter&) const = default;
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

/// The adapter among `adapters` that `wanted` names, by its name (any case)
/// or its address; null when none does.
const NetworkAdapter* FindAdapter(const std::vector<NetworkAdapter>& adapters,
                                  std::string_view wanted);

/// "Ethernet 2 (10.0.0.2), Wi-Fi (192.168.1.20)", for messages.
std::string DescribeAdapters(const std::vector<NetworkAdapter>& adapters);

}  // namespace q7341d
