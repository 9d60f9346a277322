#pragma once

#include <vector>

#include "settings/settings_reader.h"

namespace q7341d {

inline constexpr char kSettingsFileName[] = "q7341d.ini";

/// The settings files that count, read, in the order they are read: on
/// Windows the one beside the loaded stand-in and then the user's
/// (%APPDATA%\q7341d\q7341d.ini); elsewhere /etc/q7341d/q7341d.ini and then
/// the user's ($XDG_CONFIG_HOME/q7341d/q7341d.ini, ~/.config/... without it).
/// Files that do not exist are left out; one that is there but cannot be
/// read (held open by another program, a folder, not readable), or whose
/// folder cannot be known (APPDATA, or HOME, unset), comes with its error.
std::vector<SettingsFile> ReadSettingsFiles();

/// The user's own settings file, where changes from the window go (whether
/// or not it is there yet); empty when its folder cannot be known.
std::string UserSettingsPath();

}  // namespace q7341d
