#include "ola/ola_settings.h"

#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"
#include "settings/settings_reader.h"

namespace q7341d {
namespace {

// The variable's value, noted in `sources` as the value of `setting`;
// nullopt when it is unset or empty, and after one line to `report` when it
// is not a whole number from `min` to `max`.
std::optional<std::uint64_t> Setting(const std::function<const char*(const char*)>& lookup,
                                     const char* name, const char* setting, std::uint64_t min,
                                     std::uint64_t max, std::string_view fallback,
                                     const Reporter& report, SettingSources& sources) {
  const std::string text = EnvironmentValue(lookup, name);
  if (text.empty()) return std::nullopt;
  if (const auto value = WholeNumber(text, min, max)) {
    sources.Took(setting, text, name);
    return value;
  }
  report(std::string(name) + "=\"" + Printable(text) + "\" is not a whole number from " +
         std::to_string(min) + " to " + std::to_string(max) + "; using " + std::string(fallback));
  return std::nullopt;
}

}  // namespace

OlaSettings ReadOlaSettings(const std::function<const char*(const char*)>& lookup,
                            const Reporter& report) {
  OlaSettings settings;
  SettingSources sources;
  if (const auto universe = Setting(lookup, kUniverseVariable, "universe", 0, UINT32_MAX,
                                    std::to_string(settings.universe), report, sources)) {
    settings.universe = static_cast<std::uint32_t>(*universe);
  }
  if (const auto port = Setting(lookup, kPortVariable, "port", 1, UINT16_MAX,
                                std::to_string(settings.port), report, sources)) {
    settings.port = static_cast<std::uint16_t>(*port);
  }
  if (const auto priority = Setting(lookup, kPriorityVariable, "priority", 0,
                                    OlaSettings::kMaxPriority, "OLA's default", report, sources)) {
    settings.priority = static_cast<std::uint8_t>(*priority);
  }
  if (!sources.Empty()) report(sources.Line("OLA settings"));
  return settings;
}

}  // namespace q7341d
