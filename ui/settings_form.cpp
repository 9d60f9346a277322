/*
 * Turns the driver's tab-separated settings text into a SettingsForm, and the user's edits back
 * into lines of the same style. Both parsers check a versioned header first, then pass each
 * remaining line through EachLine and FieldsOf and choose by its first field. ChangesOf compares
 * new values with the parsed form, and ParseSettingsReply reads the driver's answer to a change.
 * Nothing here keeps state between calls.
 */
#include "ui/settings_form.h"

#include "platform/utf8_text.h"

namespace q7341 {
namespace {

constexpr std::size_t kLongestFormText = 500;

// The tab-separated fields of `line`, each a clean line.
std::vector<std::string> FieldsOf(std::string_view line) {
  // Never returned empty, so callers may use front() even for a blank line. Empty fields keep
  // their place: "a\t\tb" gives "a", "" and "b".
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(utf8::OneLine(line.substr(0, tab), kLongestFormText));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::optional<SettingFieldView::Kind> KindNamed(std::string_view name) {
  using Kind = SettingFieldView::Kind;
  if (name == "text") return Kind::kText;
  if (name == "number") return Kind::kNumber;
  if (name == "yesno") return Kind::kYesNo;
  if (name == "choice") return Kind::kChoice;
  if (name == "outputs") return Kind::kOutputs;
  return std::nullopt;
}

// A final line feed adds no empty line, but a blank line in between is passed on: "a\n\nb\n" gives
// "a", "" and "b".
template <typename Each>
void EachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<SettingsForm> ParseSettingsForm(std::string_view text) {
  constexpr std::string_view kHeader = "q7341d settings 1\n";
  if (!text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  SettingsForm form;
  // A return inside the lambda ends only that line, so this flag carries a bad line out to reject
  // the whole text.
  bool whole = true;
  EachLine(text, [&](std::string_view line) {
    const std::vector<std::string> fields = FieldsOf(line);
    const std::string& what = fields.front();
    if (what == "file" && fields.size() >= 2) {
      form.file = fields[1];
    } else if (what == "group" && fields.size() >= 2) {
      form.groups.push_back({fields[1], {}});
    } else if (what == "field" && fields.size() >= 8 && !form.groups.empty()) {
      const std::optional<SettingFieldView::Kind> kind = KindNamed(fields[2]);
      if (!kind) return;  // a kind this window does not know: not shown
      // Filled by position: the order must match the members of SettingFieldView, with the choices
      // empty until their own lines follow.
      form.groups.back().fields.push_back(
          {fields[1], *kind, fields[3], fields[4], fields[5], fields[6], fields[7], {}});
    } else if (what == "choice" && fields.size() >= 3 && !form.groups.empty() &&
               !form.groups.back().fields.empty()) {
      form.groups.back().fields.back().choices.push_back({fields[1], fields[2]});
    } else if (!line.empty()) {
      // An unknown word, too few fields, or a field before any group ends here; blank lines are
      // let through.
      whole = false;
    }
  });
  if (!whole) return std::nullopt;
  return form;
}

// Order and duplicates stay, empty names go: " sacn, ,artnet," gives "sacn" and "artnet".
std::vector<std::string> SplitOutputs(std::string_view value) {
  std::vector<std::string> outputs;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view name = value.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) outputs.emplace_back(name);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return outputs;
}

std::string JoinOutputs(const std::vector<std::string>& outputs) {
  std::string value;
  for (const std::string& output : outputs) value += (value.empty() ? "" : ", ") + output;
  return value;
}

std::string ChangesOf(const SettingsForm& form, const std::map<std::string, std::string>& values) {
  std::string changes;
  for (const SettingsGroup& group : form.groups) {
    for (const SettingFieldView& field : group.fields) {
      const auto value = values.find(field.id);
      if (value == values.end() || !field.locked.empty()) continue;
      // Outputs compare as lists, so "sacn,artnet" equals "sacn, artnet", while another order
      // counts as a change.
      const bool same = field.kind == SettingFieldView::Kind::kOutputs
                            ? SplitOutputs(value->second) == SplitOutputs(field.value)
                            : value->second == field.value;
      if (same) continue;
      // One line per change: a line feed inside a value would otherwise begin another one.
      changes += field.id + "\t" + utf8::OneLine(value->second, kLongestFormText) + "\n";
    }
  }
  return changes;
}

SettingsApplied ParseSettingsReply(std::string_view reply) {
  SettingsApplied applied;
  constexpr std::string_view kHeader = "q7341d settings reply 1\n";
  if (!reply.starts_with(kHeader)) {
    applied.failed = "the driver's reply cannot be read";
    return applied;
  }
  reply.remove_prefix(kHeader.size());
  // Pairs of id and reason count only after a "refused" line. Unlike in the form, other lines are
  // ignored.
  bool refused = false;
  EachLine(reply, [&](std::string_view line) {
    const std::vector<std::string> fields = FieldsOf(line);
    if (fields.front() == "taken") {
      applied.taken = true;
    } else if (fields.front() == "refused") {
      refused = true;
    } else if (fields.front() == "failed") {
      applied.failed = fields.size() > 1 ? fields[1] : "the change was not made";
    } else if (refused && fields.size() >= 2) {
      applied.refused[fields[0]] = fields[1];
    }
  });
  // A header alone, or "refused" without a single pair, says nothing usable and is reported as a
  // failure.
  if (!applied.taken && applied.refused.empty() && applied.failed.empty()) {
    applied.failed = "the driver's reply cannot be read";
  }
  return applied;
}

}  // namespace q7341
