#include "ola/ola_settings.h"

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_reader.h"

namespace q7341d {

SettingsSection OlaSection(OlaSettings& settings) {
  SettingsSection section{"OLA", {"ola"}, {}};
  section.keys.push_back({"universe",
                          kUniverseVariable,
                          [&settings](std::string_view value) -> std::string {
                            const auto number = WholeNumber(value, 0, UINT32_MAX);
                            if (!number) return "is not a whole number from 0 to 4294967295";
                            settings.universe = static_cast<std::uint32_t>(*number);
                            return {};
                          },
                          [&settings] { return std::to_string(settings.universe); },
                          [&settings] { settings.universe = OlaSettings::kDefaultUniverse; },
                          [&settings] { return std::to_string(settings.universe); },
                          {SettingField::Kind::kNumber, "Universe",
                           "OLA's universe number, as its web page shows it"}});
  section.keys.push_back(
      {"port",
       kPortVariable,
       [&settings](std::string_view value) -> std::string {
         const auto number = WholeNumber(value, 1, UINT16_MAX);
         if (!number) return "is not a whole number from 1 to 65535";
         settings.port = static_cast<std::uint16_t>(*number);
         return {};
       },
       [&settings] { return std::to_string(settings.port); },
       [&settings] { settings.port = OlaSettings::kDefaultPort; },
       [&settings] { return std::to_string(settings.port); },
       {SettingField::Kind::kNumber, "Port", "OLA's port on this PC: 9010 unless it was changed"}});
  section.keys.push_back({"priority",
                          kPriorityVariable,
                          [&settings](std::string_view value) -> std::string {
                            const auto number = WholeNumber(value, 0, OlaSettings::kMaxPriority);
                            if (!number) return "is not a whole number from 0 to 200";
                            settings.priority = static_cast<std::uint8_t>(*number);
                            return {};
                          },
                          [&settings] {
                            return settings.priority ? std::to_string(*settings.priority)
                                                     : std::string("OLA's default");
                          },
                          [&settings] { settings.priority.reset(); },
                          [&settings] {
                            return settings.priority ? std::to_string(*settings.priority)
                                                     : std::string();
                          },
                          {SettingField::Kind::kNumber, "Priority", "0 to 200; empty: OLA's own"}});
  return section;
}

}  // namespace q7341d
