#include "sacn/sacn_settings.h"

#include <array>
#include <optional>

#include "net/ipv4.h"

namespace q7341d {
namespace {

// Why an address cannot be a destination; empty when it can. The
// universe's own group is checked once the universe is known.
std::string RefusedDestination(const Ipv4Address& octets) {
  if (octets == Ipv4Address{0, 0, 0, 0}) return "is no host's address";
  if (octets == Ipv4Address{255, 255, 255, 255}) {
    return "is the broadcast address: sACN goes to one node, or to the universe's multicast group";
  }
  if (octets[0] >= 224 && octets[0] <= 239 && !(octets[0] == 239 && octets[1] == 255)) {
    return "is a multicast group that no sACN receiver joins";
  }
  return {};
}

}  // namespace

SettingsSection SacnSection(SacnSettings& settings) {
  SettingsSection section{"sACN", {"", "sacn"}, {}};
  section.keys.push_back({"universe",
                          kSacnUniverseVariable,
                          [&settings](std::string_view value) -> std::string {
                            const auto number =
                                WholeNumber(value, sacn::kFirstUniverse, sacn::kLastUniverse);
                            if (!number) return "is not a whole number from 1 to 63999";
                            settings.universe = static_cast<std::uint16_t>(*number);
                            return {};
                          },
                          [&settings] { return std::to_string(settings.universe); },
                          [&settings] { settings.universe = SacnSettings{}.universe; },
                          [&settings] { return std::to_string(settings.universe); },
                          {SettingField::Kind::kNumber, "Universe", "1 to 63999"}});
  section.keys.push_back({"priority",
                          kSacnPriorityVariable,
                          [&settings](std::string_view value) -> std::string {
                            const auto number = WholeNumber(value, 0, sacn::kHighestPriority);
                            if (!number) return "is not a whole number from 0 to 200";
                            settings.priority = static_cast<std::uint8_t>(*number);
                            return {};
                          },
                          [&settings] { return std::to_string(settings.priority); },
                          [&settings] { settings.priority = SacnSettings{}.priority; },
                          [&settings] { return std::to_string(settings.priority); },
                          {SettingField::Kind::kNumber, "Priority",
                           "0 to 200: a receiver takes the highest it hears (100 unless set)"}});
  section.keys.push_back(
      {"destination",
       kSacnDestinationVariable,
       [&settings](std::string_view value) {
         std::string problem = DestinationProblem(value, &RefusedDestination);
         if (problem.empty()) settings.destination = value;
         return problem;
       },
       [&settings] { return settings.destination.empty() ? "multicast" : settings.destination; },
       [&settings] { settings.destination.clear(); },
       [&settings] { return settings.destination; },
       {SettingField::Kind::kText, "Destination",
        "one receiver's address or name; empty: every receiver on the network (multicast)"}});
  section.keys.push_back(AdapterKey(kSacnInterfaceVariable, settings.adapter));
  return section;
}

void CheckSacnSettings(SacnSettings& settings, const Complain& complain, SettingSources* sources) {
  const auto octets = DottedDecimal(settings.destination);
  if (!octets || (*octets)[0] != 239 || (*octets)[1] != 255) return;
  const int universe = (*octets)[2] * 256 + (*octets)[3];
  if (universe == settings.universe) return;
  const std::string where = sources != nullptr ? sources->Where("sACN destination") : "";
  complain((where.empty() ? "" : where + ": ") + "destination " + settings.destination +
           " is the multicast group of universe " + std::to_string(universe) +
           ", not of universe " + std::to_string(settings.universe) + "; sending to universe " +
           std::to_string(settings.universe) + "'s group");
  settings.destination.clear();
  if (sources != nullptr) sources->Dropped("sACN destination");
}

std::string DescribeSacn(const SacnSettings& settings) {
  std::string where = settings.destination;
  if (where.empty()) {
    const auto group = sacn::MulticastGroup(settings.universe);
    where = AddressText(group);
  }
  return "sACN to " + where + ":" + std::to_string(sacn::kPort) + ", universe " +
         std::to_string(settings.universe) + ", priority " + std::to_string(settings.priority);
}

}  // namespace q7341d
