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
  /// Where each value that is not a default came from.
  SettingSources sources = {};
};

inline constexpr char kSettingsFileName[] = "q7341d.ini";
inline constexpr char kOutputVariable[] = "Q7341D_OUTPUT";

/// Reads `files` in turn, later ones over earlier ones, then the environment
/// through `lookup` (getenv's shape; an empty value counts as unset). In a
/// file, `output` stands before any section, and the sACN keys there or in
/// an [sACN] section; other sections are not ours. A file that could not be
/// read, a value that is wrong, or a key that is unknown, is one line to
/// `report` (a few for each file, then one that counts the rest), and the
/// value before it stays. Then one line names every value that is not a
/// default with where it came from ("settings: sACN universe 9 (from PATH,
/// line 2)").
StandInSettings ReadStandInSettings(const std::vector<SettingsFile>& files,
                                    const std::function<const char*(const char*)>& lookup,
                                    const Reporter& report);

/// The settings files that count, read, in the order they are read: on
/// Windows the one beside the loaded stand-in and then the user's
/// (%APPDATA%\q7341d\q7341d.ini); elsewhere /etc/q7341d/q7341d.ini and then
/// the user's ($XDG_CONFIG_HOME/q7341d/q7341d.ini, ~/.config/... without it).
/// Files that do not exist are left out; one that is there but cannot be
/// read (held open by another program, a folder, not readable), or whose
/// folder cannot be known (APPDATA, or HOME, unset), comes with its error.
std::vector<SettingsFile> ReadSettingsFiles();


}  // namespace q7341d
