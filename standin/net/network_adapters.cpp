#include "net/network_adapters.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <iphlpapi.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <mutex>

#include "base/guest.h"
#include "platform/windows_text.h"
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace q7341d {

namespace {

enum class Takes { kMulticast, kBroadcast };

Ipv4Address Octets(const in_addr& address) {
  Ipv4Address octets{};
  static_assert(sizeof address == sizeof octets);
  std::memcpy(octets.data(), &address, octets.size());
  return octets;
}

}  // namespace

#if defined(_WIN32)
namespace {

// Listings under way. One that the system ended as the process exits never
// returns, and under Wine the next one then waits for good.
std::atomic<int> g_listing{0};
// The last list of each kind, for the exit; never destroyed, since the exit
// may read it after the library's own clean-up.
struct Known {
  std::mutex mutex;
  std::array<std::vector<NetworkAdapter>, 2> lists;  // guarded by mutex
};
Known* const g_known = new Known;

std::vector<NetworkAdapter> SystemAdapters(Takes takes) {
  std::vector<NetworkAdapter> adapters;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls: asked again a few times.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return adapters;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK ||
        (takes == Takes::kMulticast && (adapter->Flags & IP_ADAPTER_NO_MULTICAST) != 0)) {
      continue;
    }
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      const in_addr own = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
      const ULONG prefix = std::min<ULONG>(unicast->OnLinkPrefixLength, 32);
      const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
      in_addr netmask{};
      netmask.s_addr = htonl(mask);
      in_addr broadcast{};
      broadcast.s_addr = htonl((ntohl(own.s_addr) & mask) | ~mask);
      adapters.push_back({q7341::win32::Narrow(adapter->FriendlyName), Octets(own),
                          Octets(netmask), Octets(broadcast)});
    }
  }
  return adapters;
}

std::vector<NetworkAdapter> UpAdapters(Takes takes) {
  std::vector<NetworkAdapter>& known = g_known->lists[static_cast<std::size_t>(takes)];
  std::unique_lock lock(g_known->mutex, std::defer_lock);
  if (ProcessEnding() && g_listing.load() != 0) {
    // The system ended a thread inside a listing: the last list there was
    // (with none, packets go by the system's route).
    if (!LockUnlessOrphaned(lock)) return {};
    return known;
  }
  g_listing.fetch_add(1);
  std::vector<NetworkAdapter> adapters = SystemAdapters(takes);
  g_listing.fetch_sub(1);
  if (LockUnlessOrphaned(lock)) known = adapters;
  return adapters;
}

}  // namespace
#else
namespace {

std::vector<NetworkAdapter> UpAdapters(Takes takes) {
  std::vector<NetworkAdapter> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  const unsigned wanted =
      IFF_UP | IFF_RUNNING | (takes == Takes::kMulticast ? IFF_MULTICAST : IFF_BROADCAST);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & wanted) != wanted || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    const in_addr own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    in_addr netmask{};
    if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
      netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
    }
    // From the address and its mask: an address added without "brd" has no
    // broadcast address of its own to report.
    in_addr broadcast{};
    broadcast.s_addr = own.s_addr | ~netmask.s_addr;
    adapters.push_back({entry->ifa_name, Octets(own), Octets(netmask),
                        (entry->ifa_flags & IFF_BROADCAST) != 0
                            ? std::optional<Ipv4Address>(Octets(broadcast))
                            : std::nullopt});
  }
  freeifaddrs(list);
  return adapters;
}

}  // namespace
#endif

std::vector<NetworkAdapter> MulticastAdapters() { return UpAdapters(Takes::kMulticast); }
std::vector<NetworkAdapter> BroadcastAdapters() { return UpAdapters(Takes::kBroadcast); }

std::vector<NetworkAdapter> EachAdapterOnce(const std::vector<NetworkAdapter>& adapters) {
  std::vector<NetworkAdapter> once;
  for (const NetworkAdapter& adapter : adapters) {
    const bool seen = std::any_of(once.begin(), once.end(),
                                  [&](const NetworkAdapter& a) { return a.name == adapter.name; });
    if (!seen) once.push_back(adapter);
  }
  return once;
}

std::vector<NetworkAdapter> ChooseAdapters(const std::vector<NetworkAdapter>& adapters,
                                           std::string_view wanted) {
  if (wanted.empty()) return adapters;
  const auto same_name = [wanted](const std::string& name) {
    return name.size() == wanted.size() &&
           std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  const std::optional<Ipv4Address> address = DottedDecimal(wanted);
  std::vector<NetworkAdapter> chosen;
  for (const NetworkAdapter& adapter : adapters) {
    if (adapter.address == address || same_name(adapter.name)) chosen.push_back(adapter);
  }
  return chosen;
}

std::string DescribeAdapters(const std::vector<NetworkAdapter>& adapters) {
  std::string text;
  for (const NetworkAdapter& adapter : adapters) {
    if (!text.empty()) text += ", ";
    text += adapter.name + " (" + AddressText(adapter.address) + ")";
  }
  return text;
}

}  // namespace q7341d
