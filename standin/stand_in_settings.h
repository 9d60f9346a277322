#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "artnet/artnet_settings.h"
#include "ola/ola_settings.h"
#include "report/report.h"
#include "sacn/sacn_settings.h"
#include "settings/settings_files.h"
#include "settings/settings_reader.h"
#include "usb/usb_settings.h"

namespace q7341d {

/// Where the stand-in sends the levels.
enum class OutputKind { kOla, kSacn, kArtNet, kUsb };

/// The stand-in's settings, from its settings files and the environment.
struct StandInSettings {
  /// Each output the levels go to, in the order named, none twice.
#if defined(_WIN32)
  std::vector<OutputKind> outputs = {OutputKind::kSacn};  // OLA's client is not on Windows
#else
  std::vector<OutputKind> outputs = {OutputKind::kOla};
#endif
  SacnSettings sacn;
  ArtNetSettings artnet;
  OlaSettings ola;  ///< read from the files only where OLA's client is
  UsbSettings usb;
  /// Where each value that is not a default came from.
  SettingSources sources = {};
};

inline constexpr char kOutputVariable[] = "Q7341D_OUTPUT";

/// Reads `files` in turn, later ones over earlier ones, then the environment
/// through `lookup` (getenv's shape; an empty value counts as unset). In a
/// file, `output` (one output, or several separated by commas: "sacn,
/// artnet") stands before any section, the sACN keys there or in an [sACN]
/// section, the Art-Net keys in an [Art-Net] section (a section's name in
/// any case, with or without its hyphen). An empty value clears what an
/// earlier file set. A file that could not be read, a value that is wrong,
/// a key or a section that is not ours, is one line to `report` that names
/// its file and line or its variable (a few for each file, then one that
/// counts the rest), and the value before it stays. Then one line names
/// every value that was set or cleared with where it came from ("settings:
/// sACN universe 9 (from PATH, line 2)").
StandInSettings ReadStandInSettings(const std::vector<SettingsFile>& files,
                                    const std::function<const char*(const char*)>& lookup,
                                    const Reporter& report);

/// The sections and keys of `settings`, which must outlive them: output,
/// sACN, Art-Net, USB and, where OLA's client is, OLA.
std::vector<SettingsSection> SectionsOf(StandInSettings& settings);

/// The settings as the panel's window shows them, from `files` and the
/// environment through `lookup`: the text of the DescribeSettings entry
/// (q7341d.h has its form), where `user_file` is the file that changes go to.
std::string DescribeSettingsForm(const std::vector<SettingsFile>& files,
                                 const std::function<const char*(const char*)>& lookup,
                                 const std::string& user_file);

/// What came of a change from the window.
struct SettingsChange {
  /// The values refused by the settings' own rules, each with why (its
  /// field's id, and the words).
  std::vector<std::pair<std::string, std::string>> refused;
  /// Why the file could not be written; empty when it was, or when
  /// nothing was refused.
  std::string failed;
};

/// Checks `changes` ("ID<TAB>VALUE" lines; an empty value: back to the
/// default) by the settings' own rules, against what `files` and the
/// environment give now; when every one is taken, writes them into
/// `user_file` (whose bytes, when it exists, are the last of `files`),
/// keeping everything else in it.
SettingsChange ChangeSettingsFile(std::string_view changes, const std::vector<SettingsFile>& files,
                                  const std::function<const char*(const char*)>& lookup,
                                  const std::string& user_file);

/// "sacn, artnet".
std::string DescribeOutputs(const std::vector<OutputKind>& outputs);

}  // namespace q7341d
