#pragma once
// The driver's settings as the details window shows them, to choose the
// outputs from the window: read from the driver's own description (the
// stand-in's DescribeSettings), and handed back as it takes them. The same
// for every toolkit; the meaning, the checks and the files stay the
// driver's.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7341 {

/// One setting of the form.
struct SettingFieldView {
  enum class Kind { kText, kNumber, kYesNo, kChoice, kOutputs };
  struct Choice {
    std::string value;  ///< as the driver takes it
    std::string words;  ///< for people
    bool operator==(const Choice&) const = default;
  };

  std::string id;  ///< "sacn.universe"
  Kind kind = Kind::kText;
  std::string label;
  std::string value;   ///< as the driver holds it; empty: the default
  std::string source;  ///< where it came from; empty: the default
  /// The variable that sets it, which the window cannot change; empty: none.
  std::string locked;
  std::string help;
  std::vector<Choice> choices;  ///< for kChoice and kOutputs

  bool operator==(const SettingFieldView&) const = default;
};

struct SettingsGroup {
  std::string title;  ///< "Outputs", "sACN", "Art-Net", "OLA"
  std::vector<SettingFieldView> fields;
  bool operator==(const SettingsGroup&) const = default;
};

struct SettingsForm {
  std::string file;  ///< where the driver writes what is chosen
  std::vector<SettingsGroup> groups;
  bool operator==(const SettingsForm&) const = default;
};

/// The form of a description ("q7341d settings 1"); nullopt when it is no
/// such text. Whatever it holds, each text is one clean line.
std::optional<SettingsForm> ParseSettingsForm(std::string_view text);

/// The outputs a kOutputs value names ("sacn, artnet"), and back.
std::vector<std::string> SplitOutputs(std::string_view value);
std::string JoinOutputs(const std::vector<std::string>& outputs);

/// What the window hands back for `values` (each field's id and its value
/// now): "ID<TAB>VALUE" for each value that differs from the form's.
std::string ChangesOf(const SettingsForm& form, const std::map<std::string, std::string>& values);

/// What the driver said of a change.
struct SettingsApplied {
  bool taken = false;
  /// Each refused value's field, with the driver's words why.
  std::map<std::string, std::string> refused = {};
  /// Why nothing could be written; empty when it was, or was refused.
  std::string failed = {};
};

/// The driver's reply to a change ("q7341d settings reply 1").
SettingsApplied ParseSettingsReply(std::string_view reply);

}  // namespace q7341
