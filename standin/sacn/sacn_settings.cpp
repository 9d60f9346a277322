#include "sacn/sacn_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace q7341d {
namespace {

std::optional<std::array<int, 4>> Octets(std::string_view text) {
  if (!IsDottedDecimal(text)) return std::nullopt;
  std::array<int, 4> octets{};
  for (int& octet : octets) {
    const std::size_t dot = text.find('.');
    octet = static_cast<int>(*WholeNumber(text.substr(0, dot), 0, 255));
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return octets;
}

// Digits and dots, or a number the system's look-up would read in another
// base (0x0a.0.0.1): meant as an address, so held to dotted decimal.
bool LooksLikeAnAddress(std::string_view text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'x' || c == 'X';
  });
}

bool IsHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : text) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label > 0;
}

// Why an address cannot be a destination; empty when it can. The
// universe's own group is checked once the universe is known.
std::string RefusedDestination(const std::array<int, 4>& octets) {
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

bool IsDottedDecimal(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    const std::string_view number = text.substr(0, dot);
    if (number.empty() || number.size() > 3 || (number.size() > 1 && number.front() == '0') ||
        !WholeNumber(number, 0, 255)) {
      return false;
    }
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return true;
}

bool TakeSacnSetting(SacnSettings& settings, std::string_view key, std::string_view value,
                     const std::string& where, const Complain& complain,
                     SettingSources* sources) {
  bool taken = true;
  const auto wrong = [&](std::string_view what, const std::string& kept) {
    complain(where + ": " + Printable(key) + "=\"" + Printable(value) + "\" " + std::string(what) +
             "; using " + kept);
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
    const std::string kept = settings.destination.empty() ? "multicast" : settings.destination;
    if (const auto octets = Octets(value)) {
      const std::string refused = RefusedDestination(*octets);
      if (refused.empty()) {
        settings.destination = value;
      } else {
        wrong(refused, kept);
      }
    } else if (LooksLikeAnAddress(value)) {
      wrong("is not an IPv4 address in dotted decimal (no leading zeros)", kept);
    } else if (IsHostName(value)) {
      settings.destination = value;  // looked up when it is sent to
    } else {
      wrong("is not a host name or an IPv4 address", kept);
    }
  } else if (key == "interface") {
    const std::string kept = settings.adapter.empty() ? "every adapter" : settings.adapter;
    const bool printable = std::none_of(value.begin(), value.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (IsDottedDecimal(value) || (!LooksLikeAnAddress(value) && printable && value.size() <= 64)) {
      settings.adapter = value;
    } else if (LooksLikeAnAddress(value)) {
      wrong("is not an IPv4 address in dotted decimal (no leading zeros)", kept);
    } else {
      wrong("is not a network adapter's address or name", kept);
    }
  } else {
    return false;
  }
  if (taken && sources != nullptr) sources->Took("sACN " + std::string(key), value, where);
  return true;
}

void CheckSacnSettings(SacnSettings& settings, const Complain& complain,
                       SettingSources* sources) {
  const auto octets = Octets(settings.destination);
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
    where = std::to_string(group[0]) + "." + std::to_string(group[1]) + "." +
            std::to_string(group[2]) + "." + std::to_string(group[3]);
  }
  return "sACN to " + where + ":" + std::to_string(sacn::kPort) + ", universe " +
         std::to_string(settings.universe) + ", priority " + std::to_string(settings.priority);
}

}  // namespace q7341d
