#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report/report.h"
#include "sacn/sacn_settings.h"
#include "settings/settings_reader.h"

namespace q7341d {

/// Where the stand-in sends the levels.
enum class OutputKind { kOla, kSacn };

/// The stand-in's settings, from its settings files and the environment.
struct StandInSettings {
#if defined(_WIN32)
  OutputKind output = OutputKind::kSacn;  // OLA's client is not on Windows
#else
  OutputKind output = OutputKind::kOla;
#endif
  SacnSettings sacn;
};

inline constexpr char kSettingsFileName[] = "q7341d.ini";
inline constexpr char kOutputVariable[] = "Q7341D_OUTPUT";

/// Reads `files` in turn, later ones over earlier ones, then the environment
/// through `lookup` (getenv's shape; an empty value counts as unset). In a
/// file, `output` stands before any section, and the sACN keys there or in
/// an [sACN] section; other sections are not ours. A value that is wrong,
/// or a key that is unknown, is one line to `report` (a few for each file,
/// then one that counts the rest), and the value before it stays.
StandInSettings ReadStandInSettings(const std::vector<SettingsFile>& files,
                                    const std::function<const char*(const char*)>& lookup,
                                    const Reporter& report);

/// The settings files that count, read, in the order they are read: on
/// Windows the one beside the loaded stand-in and then the user's
/// (%APPDATA%\q7341d\q7341d.ini); elsewhere /etc/q7341d/q7341d.ini and then
/// the user's ($XDG_CONFIG_HOME/q7341d/q7341d.ini, ~/.config/... without it).
/// Files that do not exist are left out.
std::vector<SettingsFile> ReadSettingsFiles();

/// The paths ReadSettingsFiles looks at, in its order.
std::vector<std::string> SettingsPaths();

}  // namespace q7341d
