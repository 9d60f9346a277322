#include "stand_in_settings.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace q7341d {
namespace {

// One output's name as written; nullopt when it is none of ours (here).
std::optional<OutputKind> OutputNamed(std::string_view name) {
  if (name == "sacn") return OutputKind::kSacn;
  if (name == "artnet" || name == "art-net") return OutputKind::kArtNet;
#if !defined(_WIN32)
  if (name == "ola") return OutputKind::kOla;
#endif
  return std::nullopt;
}

// The outputs `value` names, each once; why not, when it names none or one
// that is not ours.
std::string TakeOutput(StandInSettings& settings, std::string_view value) {
  std::vector<OutputKind> outputs;
  for (std::string_view rest = value; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string name = AsciiLower(TrimBlanks(rest.substr(0, comma)));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (name.empty()) continue;
    const std::optional<OutputKind> output = OutputNamed(name);
    if (!output) {
#if defined(_WIN32)
      const char* const kOutputs = "sacn or artnet (OLA's client is not on Windows)";
#else
      const char* const kOutputs = "ola, sacn or artnet";
#endif
      return "names \"" + Printable(name) + "\", which is not " + kOutputs;
    }
    if (std::find(outputs.begin(), outputs.end(), *output) == outputs.end()) {
      outputs.push_back(*output);
    }
  }
  if (outputs.empty()) return "names no output";
  settings.outputs = outputs;
  return {};
}

// `output`, which stands before any section.
SettingsSection OutputSection(StandInSettings& settings) {
  SettingsSection section{"", {""}, {}};
  section.keys.push_back({"output", kOutputVariable,
                          [&settings](std::string_view value) { return TakeOutput(settings, value); },
                          [&settings] { return DescribeOutputs(settings.outputs); },
                          [&settings] { settings.outputs = StandInSettings{}.outputs; }});
  return section;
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
  const std::vector<SettingsSection> sections = {
      OutputSection(settings), SacnSection(settings.sacn), ArtNetSection(settings.artnet)};
  ReadSettings(files, lookup, sections, complaints, settings.sources);
  CheckSacnSettings(
      settings.sacn, [&](const std::string& line) { complaints.About("the settings", line); },
      &settings.sources);
  complaints.Finish();
  if (!settings.sources.Empty()) report(settings.sources.Line("settings"));
  return settings;
}

}  // namespace q7341d
