#include "artnet/artnet_settings.h"

#include <algorithm>
#include <cctype>

#include "net/ipv4.h"
#include "report/report.h"

namespace q7341d {
namespace {

// Why an address cannot be a destination; empty when it can.
std::string RefusedDestination(const Octets& octets) {
  if (octets == Octets{0, 0, 0, 0}) return "is no host's address";
  if (octets == Octets{255, 255, 255, 255}) {
    return "is the broadcast address: for nodes that answer no poll, set broadcast = yes";
  }
  if (octets[0] >= 224 && octets[0] <= 239) return "is a multicast group: Art-Net has none";
  return {};
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

bool TakeArtNetSetting(ArtNetSettings& settings, std::string_view key, std::string_view value,
                       const std::string& where,
                       const std::function<void(const std::string&)>& complain,
                       SettingSources* sources) {
  bool taken = true;
  const auto wrong = [&](std::string_view what, const std::string& kept) {
    complain(RefusedSetting(where, key, value, what, kept));
    taken = false;
  };
  if (key == "universe") {
    if (const auto address = artnet::ParsePortAddress(value)) {
      settings.port_address = *address;
    } else {
      wrong(
          "is not a Port-Address: a whole number from 0 to 32767, or net:subnet:universe "
          "(0-127:0-15:0-15)",
          artnet::DescribePortAddress(settings.port_address));
    }
  } else if (key == "destination") {
    const std::string problem = DestinationProblem(value, &RefusedDestination);
    if (problem.empty()) {
      settings.destination = value;
    } else {
      wrong(problem, settings.destination.empty() ? "the nodes that ask for the Port-Address"
                                                  : settings.destination);
    }
  } else if (key == "interface") {
    const std::string problem = AdapterProblem(value);
    if (problem.empty()) {
      settings.adapter = value;
    } else {
      wrong(problem, settings.adapter.empty() ? "every adapter" : settings.adapter);
    }
  } else if (key == "broadcast") {
    const std::string answer = Lower(value);
    if (answer == "yes" || answer == "true" || answer == "1" || answer == "on") {
      settings.broadcast = true;
    } else if (answer == "no" || answer == "false" || answer == "0" || answer == "off") {
      settings.broadcast = false;
    } else {
      wrong("is not yes or no", settings.broadcast ? "yes" : "no");
    }
  } else {
    return false;
  }
  if (taken && sources != nullptr) sources->Took("Art-Net " + std::string(key), value, where);
  return true;
}

std::string DescribeArtNet(const ArtNetSettings& settings) {
  return "Art-Net to Port-Address " + artnet::DescribePortAddress(settings.port_address);
}

}  // namespace q7341d
