#pragma once
// IPv4 addresses, one type for them all, and host names as users write
// them in settings: what each network output takes as a destination and as
// an adapter. Plain C++.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_table.h"

namespace q7341d {

/// An IPv4 address: its four octets, in the order they are written.
using Ipv4Address = std::array<std::uint8_t, 4>;

/// `text` as an IPv4 address in dotted decimal, each part 0 to 255 without
/// leading zeros (which the system's look-up reads as octal); nullopt for
/// anything else.
std::optional<Ipv4Address> DottedDecimal(std::string_view text);
inline bool IsDottedDecimal(std::string_view text) { return DottedDecimal(text).has_value(); }

/// "10.0.0.1".
std::string AddressText(const Ipv4Address& address);

/// True when `address` lies on the network of `own` with `mask`.
bool OnNetwork(const Ipv4Address& address, const Ipv4Address& own, const Ipv4Address& mask);

/// Why `value` cannot be a destination, or empty when it can: a host name,
/// or an address in dotted decimal that `refuse` finds nothing against
/// (`refuse` says why an address is not one; empty when it is).
std::string DestinationProblem(std::string_view value,
                               const std::function<std::string(const Ipv4Address&)>& refuse);

/// Why `value` cannot name a network adapter (by its address or its name as
/// the system shows it), or empty when it can.
std::string AdapterProblem(std::string_view value);

/// True when `value` asks for every adapter rather than one: "none" or
/// "all", in any case.
bool MeansEveryAdapter(std::string_view value);

/// The "interface" key of a protocol's settings, with its `variable`: one
/// adapter by its name or address into `adapter`, or every one (empty) for
/// "none" or "all".
SettingKey AdapterKey(std::string variable, std::string& adapter);


}  // namespace q7341d
