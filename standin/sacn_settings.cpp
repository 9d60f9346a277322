#include "sacn_settings.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace q7341d {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// True when `text` is an IPv4 address in dotted decimal.
bool IsIpv4Address(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    const std::string_view number = text.substr(0, dot);
    if (number.empty() || number.size() > 3 || !WholeNumber(number, 0, 255)) return false;
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return true;
}

// Takes one setting, `key` = `value`, from `where`; one line for a value
// that is wrong or a key that is unknown.
void Take(SacnSettings& settings, std::string_view key, std::string_view value,
          const std::string& where, const Reporter& report) {
  const auto wrong = [&](std::string_view what, const std::string& kept) {
    report(where + "=\"" + Printable(value) + "\" is not " + std::string(what) + "; using " + kept);
  };
  if (key == "universe") {
    if (const auto number = WholeNumber(value, sacn::kFirstUniverse, sacn::kLastUniverse)) {
      settings.universe = static_cast<std::uint16_t>(*number);
    } else {
      wrong("a whole number from 1 to 63999", std::to_string(settings.universe));
    }
  } else if (key == "priority") {
    if (const auto number = WholeNumber(value, 0, sacn::kHighestPriority)) {
      settings.priority = static_cast<std::uint8_t>(*number);
    } else {
      wrong("a whole number from 0 to 200", std::to_string(settings.priority));
    }
  } else if (key == "destination") {
    // A host name is checked when it is looked up.
    const bool name_or_address =
        value.size() <= 253 && std::all_of(value.begin(), value.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
        });
    if (name_or_address) {
      settings.destination = value;
    } else {
      wrong("a host name or an IPv4 address",
            settings.destination.empty() ? "multicast" : settings.destination);
    }
  } else if (key == "interface") {
    if (IsIpv4Address(value)) {
      settings.interface_address = value;
    } else {
      wrong("the IPv4 address of a network interface", settings.interface_address.empty()
                                                           ? "the system's choice"
                                                           : settings.interface_address);
    }
  } else {
    report(where + ": no such setting (universe, priority, destination, interface)");
  }
}

void ReadFile(SacnSettings& settings, const SettingsFile& file, const Reporter& report) {
  std::string section;
  std::string_view text = file.text;
  for (int line_number = 1; !text.empty(); ++line_number) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    const std::string where = file.path + ", line " + std::to_string(line_number);
    if (line.front() == '[') {
      section = Lower(Trim(line.substr(1, line.find(']') - 1)));
      continue;
    }
    if (!section.empty() && section != "sacn") continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      report(where + ": \"" + Printable(line) + "\" is not \"key = value\"");
      continue;
    }
    std::string_view value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const std::string key = Lower(Trim(line.substr(0, equals)));
    if (!value.empty()) Take(settings, key, value, where + ": " + key, report);
  }
}

}  // namespace

SacnSettings ReadSacnSettings(const std::vector<SettingsFile>& files,
                              const std::function<const char*(const char*)>& lookup,
                              const Reporter& report) {
  SacnSettings settings;
  for (const SettingsFile& file : files) ReadFile(settings, file, report);
  const std::pair<const char*, const char*> variables[] = {
      {kSacnUniverseVariable, "universe"},
      {kSacnPriorityVariable, "priority"},
      {kSacnDestinationVariable, "destination"},
      {kSacnInterfaceVariable, "interface"},
  };
  for (const auto& [variable, key] : variables) {
    const char* value = lookup(variable);
    if (value != nullptr && *value != '\0') Take(settings, key, value, variable, report);
  }
  return settings;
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
