#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"
#include "settings/settings_table.h"

namespace q7341d {

/// Where the stand-in sends its frames: OLA on 127.0.0.1.
struct OlaSettings {
  static constexpr std::uint32_t kDefaultUniverse = 1;
  static constexpr std::uint16_t kDefaultPort = 9010;  // OLA's RPC port
  static constexpr std::uint8_t kMaxPriority = 200;    // OLA's highest source priority

  std::uint32_t universe = kDefaultUniverse;
  std::uint16_t port = kDefaultPort;
  /// OLA's source priority for the frames; unset leaves OLA's default.
  std::optional<std::uint8_t> priority;
};

/// Environment variables that change the settings, over any settings file.
inline constexpr char kUniverseVariable[] = "Q7341D_OLA_UNIVERSE";
inline constexpr char kPortVariable[] = "Q7341D_OLA_PORT";
inline constexpr char kPriorityVariable[] = "Q7341D_OLA_PRIORITY";

/// Names the settings' OLA for messages: "OLA at 127.0.0.1:9010, universe 1".
/// Inline: the OLA module needs it, and nothing else of this file's.
inline std::string DescribeOla(const OlaSettings& settings) {
  return "OLA at 127.0.0.1:" + std::to_string(settings.port) + ", universe " +
         std::to_string(settings.universe);
}

/// The OLA keys (universe, port, priority), each with its variable, read
/// from the [OLA] section into `settings`, which must outlive the section.
SettingsSection OlaSection(OlaSettings& settings);

}  // namespace q7341d
