#include "stand_in_settings.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace q7341d {
namespace {

constexpr char kKnownKeys[] = "(output, universe, priority, destination, interface)";
constexpr char kKnownArtNetKeys[] = "(universe, destination, interface, broadcast)";

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// One output's name as written; nullopt when it is none of ours (here).
std::optional<OutputKind> OutputNamed(std::string_view name) {
  if (name == "sacn") return OutputKind::kSacn;
  if (name == "artnet" || name == "art-net") return OutputKind::kArtNet;
#if !defined(_WIN32)
  if (name == "ola") return OutputKind::kOla;
#endif
  return std::nullopt;
}

void TakeOutput(StandInSettings& settings, std::string_view value, const std::string& where,
                const Complain& complain) {
  std::vector<OutputKind> outputs;
  for (std::string_view rest = value; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string name = Lower(TrimBlanks(rest.substr(0, comma)));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (name.empty()) continue;
    const std::optional<OutputKind> output = OutputNamed(name);
    if (!output) {
#if defined(_WIN32)
      const char* const kOutputs = "sacn or artnet (OLA's client is not on Windows)";
#else
      const char* const kOutputs = "ola, sacn or artnet";
#endif
      complain(where + ": output=\"" + Printable(value) + "\": \"" + Printable(name) +
               "\" is not " + kOutputs + "; using " + DescribeOutputs(settings.outputs));
      return;
    }
    if (std::find(outputs.begin(), outputs.end(), *output) == outputs.end()) {
      outputs.push_back(*output);
    }
  }
  if (outputs.empty()) {
    complain(where + ": output is empty; using " + DescribeOutputs(settings.outputs));
    return;
  }
  settings.outputs = outputs;
  settings.sources.Took("output", DescribeOutputs(outputs), where);
}

}  // namespace

std::string DescribeOutputs(const std::vector<OutputKind>& outputs) {
  std::string text;
  for (const OutputKind output : outputs) {
    if (!text.empty()) text += ", ";
    text += output == OutputKind::kOla ? "ola" : output == OutputKind::kSacn ? "sacn" : "artnet";
  }
  return text;
}

StandInSettings ReadStandInSettings(const std::vector<SettingsFile>& files,
                                    const std::function<const char*(const char*)>& lookup,
                                    const Reporter& report) {
  StandInSettings settings;
  SettingsComplaints complaints(report);
  for (const SettingsFile& file : files) {
    const Complain complain = [&](const std::string& line) { complaints.About(file.path, line); };
    for (const SettingLine& line : ParseSettingsFile(file, complaints)) {
      if (line.malformed) {
        complain(line.value);
        continue;
      }
      if (line.value.empty()) continue;
      if (line.section == "art-net") {
        if (!TakeArtNetSetting(settings.artnet, line.key, line.value, line.where, complain,
                               &settings.sources)) {
          complain(line.where + ": " + Printable(line.key) + ": no such Art-Net setting " +
                   kKnownArtNetKeys);
        }
        continue;
      }
      if (!line.section.empty() && line.section != "sacn") continue;  // not ours
      if (line.section.empty() && line.key == "output") {
        TakeOutput(settings, line.value, line.where, complain);
      } else if (!TakeSacnSetting(settings.sacn, line.key, line.value, line.where, complain,
                                  &settings.sources)) {
        complain(line.where + ": " + Printable(line.key) + ": no such setting " + kKnownKeys);
      }
    }
  }
  const Complain complain = [&](const std::string& line) {
    complaints.About("the environment", line);
  };
  if (const std::string value = EnvironmentValue(lookup, kOutputVariable); !value.empty()) {
    TakeOutput(settings, value, kOutputVariable, complain);
  }
  const std::pair<const char*, const char*> sacn_variables[] = {
      {kSacnUniverseVariable, "universe"},
      {kSacnPriorityVariable, "priority"},
      {kSacnDestinationVariable, "destination"},
      {kSacnInterfaceVariable, "interface"},
  };
  for (const auto& [variable, key] : sacn_variables) {
    const std::string value = EnvironmentValue(lookup, variable);
    if (!value.empty()) {
      TakeSacnSetting(settings.sacn, key, value, variable, complain, &settings.sources);
    }
  }
  const std::pair<const char*, const char*> artnet_variables[] = {
      {kArtNetUniverseVariable, "universe"},
      {kArtNetDestinationVariable, "destination"},
      {kArtNetInterfaceVariable, "interface"},
      {kArtNetBroadcastVariable, "broadcast"},
  };
  for (const auto& [variable, key] : artnet_variables) {
    const std::string value = EnvironmentValue(lookup, variable);
    if (!value.empty()) {
      TakeArtNetSetting(settings.artnet, key, value, variable, complain, &settings.sources);
    }
  }
  CheckSacnSettings(settings.sacn, complain, &settings.sources);
  complaints.Finish();
  if (!settings.sources.Empty()) report(settings.sources.Line("settings"));
  return settings;
}

}  // namespace q7341d
