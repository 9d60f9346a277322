#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "artnet/artnet_packet.h"
#include "settings/settings_reader.h"
#include "settings/settings_table.h"

namespace q7341d {

/// Where and how the stand-in sends Art-Net.
struct ArtNetSettings {
  /// Art-Net numbers from 0: 0:0:0, the first universe (sACN's universe 1).
  artnet::PortAddress port_address{0};
  /// A host name or IPv4 address that always gets the levels, whether or not
  /// it answers polls; empty: only the nodes that ask for the Port-Address.
  std::string destination;
  /// The network adapter to poll and send on, by its IPv4 address or its
  /// name; empty: every adapter that is up.
  std::string adapter;
  /// The levels also go to each adapter's directed broadcast, for nodes
  /// that never answer a poll.
  bool broadcast = false;
};

/// Environment variables that change the settings, over any settings file.
inline constexpr char kArtNetUniverseVariable[] = "Q7341D_ARTNET_UNIVERSE";
inline constexpr char kArtNetDestinationVariable[] = "Q7341D_ARTNET_DESTINATION";
inline constexpr char kArtNetInterfaceVariable[] = "Q7341D_ARTNET_INTERFACE";
inline constexpr char kArtNetBroadcastVariable[] = "Q7341D_ARTNET_BROADCAST";

/// The Art-Net keys (universe, destination, interface, broadcast), each
/// with its variable, read from the [Art-Net] section (also written
/// [ArtNet] or [artnet]) into `settings`, which must outlive the section. An
/// interface of "none" or "all" means every adapter.
SettingsSection ArtNetSection(ArtNetSettings& settings);

/// Where the settings send, for messages: "Art-Net to Port-Address 0:0:0
/// (0)".
std::string DescribeArtNet(const ArtNetSettings& settings);

}  // namespace q7341d
