#include "artnet/artnet_settings.h"

#include "net/ipv4.h"
#include "report/report.h"

namespace q7341d {
namespace {

// Why an address cannot be a destination; empty when it can.
std::string RefusedDestination(const Ipv4Address& octets) {
  if (octets == Ipv4Address{0, 0, 0, 0}) return "is no host's address";
  if (octets == Ipv4Address{255, 255, 255, 255}) {
    return "is the broadcast address: for nodes that answer no poll, set broadcast = yes";
  }
  if (octets[0] >= 224 && octets[0] <= 239) return "is a multicast group: Art-Net has none";
  return {};
}

}  // namespace

SettingsSection ArtNetSection(ArtNetSettings& settings) {
  SettingsSection section{"Art-Net", {"artnet"}, {}};
  section.keys.push_back(
      {"universe",
       kArtNetUniverseVariable,
       [&settings](std::string_view value) -> std::string {
         const auto address = artnet::ParsePortAddress(value);
         if (!address) {
           return "is not a Port-Address: a whole number from 0 to 32767, or "
                  "net:subnet:universe (0-127:0-15:0-15)";
         }
         settings.port_address = *address;
         return {};
       },
       [&settings] { return artnet::DescribePortAddress(settings.port_address); },
       [&settings] { settings.port_address = ArtNetSettings{}.port_address; },
       [&settings] {
         const artnet::PortAddress address = settings.port_address;
         return std::to_string(address.Net()) + ":" + std::to_string(address.SubNet()) + ":" +
                std::to_string(address.Universe());
       },
       {SettingField::Kind::kText, "Universe",
        "net:sub-net:universe as the nodes show it (0:0:0 is the first), or a number"}});
  section.keys.push_back(
      {"destination",
       kArtNetDestinationVariable,
       [&settings](std::string_view value) {
         std::string problem = DestinationProblem(value, &RefusedDestination);
         if (problem.empty()) settings.destination = value;
         return problem;
       },
       [&settings] {
         return settings.destination.empty() ? "the nodes that ask for the Port-Address"
                                             : settings.destination;
       },
       [&settings] { settings.destination.clear(); },
       [&settings] { return settings.destination; },
       {SettingField::Kind::kText, "Destination",
        "a node's address or name that gets the levels, asked or not; empty: only the nodes "
        "that ask"}});
  section.keys.push_back(AdapterKey(kArtNetInterfaceVariable, settings.adapter));
  section.keys.push_back(
      {"broadcast",
       kArtNetBroadcastVariable,
       [&settings](std::string_view value) -> std::string {
         const std::string answer = AsciiLower(value);
         if (answer == "yes" || answer == "true" || answer == "1" || answer == "on") {
           settings.broadcast = true;
         } else if (answer == "no" || answer == "false" || answer == "0" || answer == "off") {
           settings.broadcast = false;
         } else {
           return "is not yes or no";
         }
         return {};
       },
       [&settings] { return settings.broadcast ? "yes" : "no"; },
       [&settings] { settings.broadcast = false; },
       [&settings] { return std::string(settings.broadcast ? "yes" : "no"); },
       {SettingField::Kind::kYesNo, "Broadcast",
        "the levels also to every node on the network, for nodes that answer no poll"}});
  return section;
}

std::string DescribeArtNet(const ArtNetSettings& settings) {
  return "Art-Net to Port-Address " + artnet::DescribePortAddress(settings.port_address);
}

}  // namespace q7341d
