#include "sacn/sacn_settings.h"

#include <array>
#include <optional>

#include "net/ipv4.h"

namespace q7341d {
namespace {

// Why an address cannot be a destination; empty when it can. The
// universe's own group is checked once the universe is known.
std::string RefusedDestination(const Octets& octets) {
  if (octets == std::array{0, 0, 0, 0}) return "is no host's address";
  if (octets == std::array{255, 255, 255, 255}) {
    return "is the broadcast address: sACN goes to one node, or to the universe's multicast group";
  }
  if (octets[0] >= 224 && octets[0] <= 239 && !(octets[0] == 239 && octets[1] == 255)) {
    return "is a multicast group that no sACN receiver joins";
  }
  return {};
}

}  // namespace

bool TakeSacnSetting(SacnSettings& settings, std::string_view key, std::string_view value,
                     const std::string& where, const Complain& complain, SettingSources* sources) {
  bool taken = true;
  const auto wrong = [&](std::string_view what, const std::string& kept) {
    complain(RefusedSetting(where, key, value, what, kept));
    taken = false;
  };
  if (key == "universe") {
    if (const auto number = WholeNumber(value, sacn::kFirstUniverse, sacn::kLastUniverse)) {
      settings.universe = static_cast<std::uint16_t>(*number);
    } else {
      wrong("is not a whole number from 1 to 63999", std::to_string(settings.universe));
    }
  } else if (key == "priority") {
    if (const auto number = WholeNumber(value, 0, sacn::kHighestPriority)) {
      settings.priority = static_cast<std::uint8_t>(*number);
    } else {
      wrong("is not a whole number from 0 to 200", std::to_string(settings.priority));
    }
  } else if (key == "destination") {
    const std::string problem = DestinationProblem(value, &RefusedDestination);
    if (problem.empty()) {
      settings.destination = value;
    } else {
      wrong(problem, settings.destination.empty() ? "multicast" : settings.destination);
    }
  } else if (key == "interface") {
    const std::string problem = AdapterProblem(value);
    if (problem.empty()) {
      settings.adapter = value;
    } else {
      wrong(problem, settings.adapter.empty() ? "every adapter" : settings.adapter);
    }
  } else {
    return false;
  }
  if (taken && sources != nullptr) sources->Took("sACN " + std::string(key), value, where);
  return true;
}

void CheckSacnSettings(SacnSettings& settings, const Complain& complain, SettingSources* sources) {
  const auto octets = DottedDecimal(settings.destination);
  if (!octets || (*octets)[0] != 239 || (*octets)[1] != 255) return;
  const int universe = (*octets)[2] * 256 + (*octets)[3];
  if (universe == settings.universe) return;
  complain("destination " + settings.destination + " is the multicast group of universe " +
           std::to_string(universe) + ", not of universe " + std::to_string(settings.universe) +
           "; sending to universe " + std::to_string(settings.universe) + "'s group");
  settings.destination.clear();
  if (sources != nullptr) sources->Dropped("sACN destination");
}

std::string DescribeSacn(const SacnSettings& settings) {
  std::string where = settings.destination;
  if (where.empty()) {
    const auto group = sacn::MulticastGroup(settings.universe);
    where = OctetsText({group[0], group[1], group[2], group[3]});
  }
  return "sACN to " + where + ":" + std::to_string(sacn::kPort) + ", universe " +
         std::to_string(settings.universe) + ", priority " + std::to_string(settings.priority);
}

}  // namespace q7341d
