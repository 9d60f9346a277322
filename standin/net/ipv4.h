#pragma once
// IPv4 addresses and host names as users write them in settings: what each
// network output takes as a destination and as an adapter. Plain C++.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace q7341d {

using Octets = std::array<int, 4>;

/// `text` as an IPv4 address in dotted decimal, each part 0 to 255 without
/// leading zeros (which the system's look-up reads as octal); nullopt for
/// anything else.
std::optional<Octets> DottedDecimal(std::string_view text);
inline bool IsDottedDecimal(std::string_view text) { return DottedDecimal(text).has_value(); }

/// Why `value` cannot be a destination, or empty when it can: a host name,
/// or an address in dotted decimal that `refuse` finds nothing against
/// (`refuse` says why an address is not one; empty when it is).
std::string DestinationProblem(std::string_view value,
                               const std::function<std::string(const Octets&)>& refuse);

/// Why `value` cannot name a network adapter (by its address or its name as
/// the system shows it), or empty when it can.
std::string AdapterProblem(std::string_view value);

/// "10.0.0.1".
std::string OctetsText(const Octets& octets);

}  // namespace q7341d
