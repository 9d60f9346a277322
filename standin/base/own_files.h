#pragma once
// What the stand-in is called, where its own file lies, and the user's
// folders where it keeps its settings and its state: found once, here.

#include <string>

namespace q7341d {

/// The stand-in's name: in the system log, in its folders, for a program
/// with no name of its own.
inline constexpr char kStandInName[] = "q7341d";

/// The folder of the stand-in library's own file (its real file, whatever
/// links lead to it), ending in a separator; empty when it cannot be known.
/// Found as the library loads: a host may change its current folder later.
const std::string& OwnFolder();

#if defined(_WIN32)
/// Keeps the library loaded for the life of the process: FreeLibrary would
/// pull the code from under the output thread.
void PinOwnLibrary();
#endif

/// A folder of the user's for the stand-in, or why there is none.
struct UserFolder {
  std::string path;   ///< without a separator at the end; empty: none
  std::string error;  ///< why there is none (a variable unset)
};

/// Where the user's settings file lies: %APPDATA%\q7341d, or
/// $XDG_CONFIG_HOME/q7341d (~/.config/q7341d).
UserFolder SettingsFolder();
/// Where state that outlives a run is kept: %LOCALAPPDATA%\q7341d, or
/// $XDG_STATE_HOME/q7341d (~/.local/state/q7341d).
UserFolder StateFolder();

}  // namespace q7341d
