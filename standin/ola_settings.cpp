#include "ola_settings.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace q7341d {
namespace {

std::optional<std::uint64_t> WholeNumber(std::string_view text, std::uint64_t min,
                                         std::uint64_t max) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

template <typename T>
T Setting(const std::function<const char*(const char*)>& lookup, const char* name, T fallback,
          std::uint64_t min, std::uint64_t max, const Reporter& report) {
  const char* text = lookup(name);
  if (text == nullptr) return fallback;
  if (const auto value = WholeNumber(text, min, max)) return static_cast<T>(*value);
  report("q7341d: " + std::string(name) + "=\"" + text + "\" is not a whole number from " +
         std::to_string(min) + " to " + std::to_string(max) + "; using " +
         std::to_string(fallback));
  return fallback;
}

}  // namespace

std::string DescribeOla(const OlaSettings& settings) {
  return "OLA at 127.0.0.1:" + std::to_string(settings.port) + ", universe " +
         std::to_string(settings.universe);
}

OlaSettings ReadOlaSettings(const std::function<const char*(const char*)>& lookup,
                            const Reporter& report) {
  OlaSettings settings;
  settings.universe = Setting<std::uint32_t>(lookup, kUniverseVariable,
                                             OlaSettings::kDefaultUniverse, 0, UINT32_MAX, report);
  settings.port = Setting<std::uint16_t>(lookup, kPortVariable, OlaSettings::kDefaultPort, 1,
                                         UINT16_MAX, report);
  return settings;
}

}  // namespace q7341d
