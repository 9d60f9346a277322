#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "report.h"
#include "sacn_packet.h"

namespace q7341d {

/// Where and how the stand-in sends sACN.
struct SacnSettings {
  std::uint16_t universe = 1;  ///< 1 to 63999
  std::uint8_t priority = sacn::kDefaultPriority;
  /// A host name or IPv4 address to send to; empty: the universe's
  /// multicast group, where every receiver on the local network hears it.
  std::string destination;
  /// The local IPv4 address of the network interface to send from; empty:
  /// the system's choice.
  std::string interface_address;
};

/// Environment variables that change the settings, over any settings file.
inline constexpr char kSacnUniverseVariable[] = "Q7341D_SACN_UNIVERSE";
inline constexpr char kSacnPriorityVariable[] = "Q7341D_SACN_PRIORITY";
inline constexpr char kSacnDestinationVariable[] = "Q7341D_SACN_DESTINATION";
inline constexpr char kSacnInterfaceVariable[] = "Q7341D_SACN_INTERFACE";

/// The settings file's name.
inline constexpr char kSettingsFileName[] = "q7341d.ini";

/// A settings file's contents, and where it was read from (for messages).
struct SettingsFile {
  std::string path;
  std::string text;
};

/// Reads the settings from `files` in turn, later ones over earlier ones
/// ("key = value" lines, in a [sACN] section or in none; ";" and "#"
/// begin comments), then from the environment through `lookup` (getenv's
/// shape; an empty value counts as unset). A value that is wrong, or a key
/// that is unknown, gives one line to `report`, and the value before it
/// stays.
SacnSettings ReadSacnSettings(const std::vector<SettingsFile>& files,
                              const std::function<const char*(const char*)>& lookup,
                              const Reporter& report);

/// Where the settings send, for messages: "sACN to 239.255.0.1:5568,
/// universe 1, priority 100".
std::string DescribeSacn(const SacnSettings& settings);

}  // namespace q7341d
