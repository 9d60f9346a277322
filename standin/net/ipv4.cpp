#include "net/ipv4.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

#include "net/network_adapters.h"

namespace q7341d {
namespace {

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

constexpr char kNotDottedDecimal[] = "is not an IPv4 address in dotted decimal (no leading zeros)";

}  // namespace

std::optional<Ipv4Address> DottedDecimal(std::string_view text) {
  Ipv4Address octets{};
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view number = text.substr(0, dot);
    int value = 0;
    const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || number.size() > 3 || (number.size() > 1 && number.front() == '0') ||
        read.ec != std::errc() || read.ptr != number.data() + number.size() || value > 255) {
      return std::nullopt;
    }
    octets[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return octets;
}

std::string DestinationProblem(std::string_view value,
                               const std::function<std::string(const Ipv4Address&)>& refuse) {
  if (const auto octets = DottedDecimal(value)) return refuse(*octets);
  if (LooksLikeAnAddress(value)) return kNotDottedDecimal;
  if (IsHostName(value)) return {};  // looked up when it is sent to
  return "is not a host name or an IPv4 address";
}

std::string AdapterProblem(std::string_view value) {
  const bool printable = std::none_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (IsDottedDecimal(value) || (!LooksLikeAnAddress(value) && printable && value.size() <= 64)) {
    return {};
  }
  if (LooksLikeAnAddress(value)) return kNotDottedDecimal;
  return "is not a network adapter's address or name";
}

bool MeansEveryAdapter(std::string_view value) {
  const auto is = [&](std::string_view word) {
    return value.size() == word.size() &&
           std::equal(value.begin(), value.end(), word.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  };
  return is("none") || is("all");
}

namespace {

// Every adapter, then each one of this PC's by its name with its
// addresses, and the one chosen even when it is not up now.
std::vector<std::pair<std::string, std::string>> AdapterChoices(const std::string& chosen) {
  std::vector<std::pair<std::string, std::string>> choices = {{"", "every network"}};
  std::vector<NetworkAdapter> adapters = MulticastAdapters();
  for (const NetworkAdapter& adapter : BroadcastAdapters()) {
    if (std::find(adapters.begin(), adapters.end(), adapter) == adapters.end()) {
      adapters.push_back(adapter);
    }
  }
  for (const NetworkAdapter& adapter : adapters) {
    const auto same = std::find_if(choices.begin(), choices.end(), [&](const auto& choice) {
      return choice.first == adapter.name;
    });
    if (same == choices.end()) {
      choices.emplace_back(adapter.name, adapter.name + " (" + AddressText(adapter.address) + ")");
    } else {
      same->second.insert(same->second.size() - 1, ", " + AddressText(adapter.address));
    }
  }
  const bool listed = std::any_of(choices.begin(), choices.end(), [&](const auto& choice) {
    return choice.first == chosen ||
           (IsDottedDecimal(chosen) && choice.second.find("(" + chosen) != std::string::npos);
  });
  if (!chosen.empty() && !listed) choices.emplace_back(chosen, chosen + " (not up now)");
  return choices;
}

}  // namespace

SettingKey AdapterKey(std::string variable, std::string& adapter) {
  return {"interface",
          std::move(variable),
          [&adapter](std::string_view value) {
            std::string problem = AdapterProblem(value);
            if (problem.empty()) adapter = MeansEveryAdapter(value) ? "" : std::string(value);
            return problem;
          },
          [&adapter] { return adapter.empty() ? std::string("every adapter") : adapter; },
          [&adapter] { adapter.clear(); },
          [&adapter] { return adapter; },
          {SettingField::Kind::kChoice, "Network",
           "the network adapter to send from: the lighting network's",
           [&adapter] { return AdapterChoices(adapter); }}};
}

std::string AddressText(const Ipv4Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

bool OnNetwork(const Ipv4Address& address, const Ipv4Address& own, const Ipv4Address& mask) {
  for (std::size_t i = 0; i < address.size(); ++i) {
    if ((address[i] & mask[i]) != (own[i] & mask[i])) return false;
  }
  return true;
}

}  // namespace q7341d
