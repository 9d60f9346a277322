#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "report/report.h"
#include "sacn/sacn_packet.h"
#include "settings/settings_reader.h"
#include "settings/settings_table.h"

namespace q7341d {

/// Where and how the stand-in sends sACN.
struct SacnSettings {
  std::uint16_t universe = 1;  ///< 1 to 63999
  std::uint8_t priority = sacn::kDefaultPriority;
  /// A host name or IPv4 address to send to; empty: the universe's
  /// multicast group, where every receiver on the local network hears it.
  std::string destination;
  /// The network adapter to send from, by its IPv4 address or its name as
  /// the system shows it ("Ethernet 2", "eth0"); empty: every adapter that
  /// is up, for multicast, and the route's, for a destination.
  std::string adapter;
};

/// Environment variables that change the settings, over any settings file.
inline constexpr char kSacnUniverseVariable[] = "Q7341D_SACN_UNIVERSE";
inline constexpr char kSacnPriorityVariable[] = "Q7341D_SACN_PRIORITY";
inline constexpr char kSacnDestinationVariable[] = "Q7341D_SACN_DESTINATION";
inline constexpr char kSacnInterfaceVariable[] = "Q7341D_SACN_INTERFACE";

/// Where a complaint about a setting goes: one line.
using Complain = std::function<void(const std::string& line)>;

/// The sACN keys (universe, priority, destination, interface), each with
/// its variable, read into `settings`, which must outlive the section. An
/// interface of "none" or "all" means every adapter.
SettingsSection SacnSection(SacnSettings& settings);

/// What can only be judged once every source is read: a destination that
/// is another universe's multicast group is refused with one line that
/// names where it came from.
void CheckSacnSettings(SacnSettings& settings, const Complain& complain,
                       SettingSources* sources = nullptr);

/// Where the settings send, for messages: "sACN to 239.255.0.1:5568,
/// universe 1, priority 100".
std::string DescribeSacn(const SacnSettings& settings);

}  // namespace q7341d
