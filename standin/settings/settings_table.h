#pragma once
// The settings as tables: each section's keys, with how a value is read,
// the variable that wins over the files, and what an empty value brings
// back. One reader gives every section the same rules: a section's name
// matched without regard to case or hyphens, an unknown section or key
// named with its file and line, an empty value in a later file clearing
// what an earlier one set, and each value's source named.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/settings_reader.h"

namespace q7341d {

/// How a key shows in the panel's window, where the user chooses it.
struct SettingField {
  enum class Kind { kText, kNumber, kYesNo, kChoice, kOutputs };
  Kind kind = Kind::kText;
  std::string label;  ///< "Universe"
  std::string help;   ///< "1 to 63999"; empty: none
  /// For kChoice and kOutputs: each value as a file holds it, with its
  /// words ("lan0", "lan0 (10.0.0.2)"); the first is the default.
  std::function<std::vector<std::pair<std::string, std::string>>()> choices = {};
};

/// One key of a section.
struct SettingKey {
  std::string key;       ///< as written in a file, in lower case ("universe")
  std::string variable;  ///< the environment variable that wins over the files; empty: none
  /// Reads `value` into the settings: empty when it was taken, else why not
  /// (the value before it stays).
  std::function<std::string(std::string_view value)> take;
  /// The value in force, for a complaint's "using ...".
  std::function<std::string()> now;
  /// Back to the default.
  std::function<void()> clear;
  /// The value in force as a file holds it; empty: the default.
  std::function<std::string()> value = {};
  SettingField field = {};
};

/// A section of the settings.
struct SettingsSection {
  /// Names its values for people ("sACN" gives "sACN universe"); empty
  /// for the keys that stand before any section.
  std::string title;
  /// The section names it is read from, folded (FoldSectionName); "" is
  /// before any section.
  std::vector<std::string> names;
  std::vector<SettingKey> keys;
};

/// A section's name as sections are matched: lower case, without blanks,
/// hyphens or underscores ("Art-Net", "ArtNet" and "artnet" are one).
std::string FoldSectionName(std::string_view name);

/// Reads `files` in turn, later ones over earlier ones, then each key's
/// variable through `lookup` (getenv's shape; an empty variable counts as
/// unset), into `sections`. A key with an empty value in a file clears what
/// came before it. Each complaint (a value refused, a key or a section that
/// is not ours, a line that is not "key = value", a file that cannot be
/// read) is one line to `complaints` that names its file and line or its
/// variable. `sources` says where each value came from.
void ReadSettings(const std::vector<SettingsFile>& files,
                  const std::function<const char*(const char*)>& lookup,
                  const std::vector<SettingsSection>& sections, SettingsComplaints& complaints,
                  SettingSources& sources);

}  // namespace q7341d
