#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "report.h"

namespace q7341d {

/// Where the stand-in sends its frames: OLA on 127.0.0.1.
struct OlaSettings {
  static constexpr std::uint32_t kDefaultUniverse = 1;
  static constexpr std::uint16_t kDefaultPort = 9010;  // OLA's RPC port

  std::uint32_t universe = kDefaultUniverse;
  std::uint16_t port = kDefaultPort;
};

/// Environment variables that change the settings.
inline constexpr char kUniverseVariable[] = "Q7341D_OLA_UNIVERSE";
inline constexpr char kPortVariable[] = "Q7341D_OLA_PORT";

/// Names the settings' OLA for messages: "OLA at 127.0.0.1:9010, universe 1".
std::string DescribeOla(const OlaSettings& settings);

/// Reads the settings through `lookup` (getenv's shape). A value that is not
/// a whole number in range gives one line to `report` and the default.
OlaSettings ReadOlaSettings(const std::function<const char*(const char*)>& lookup,
                            const Reporter& report);

}  // namespace q7341d
