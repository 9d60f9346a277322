#include "settings/settings_table.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

namespace q7341d {
namespace {

bool Reads(const SettingsSection& section, const std::string& folded) {
  return std::find(section.names.begin(), section.names.end(), folded) != section.names.end();
}

// The key `key` of a section read from `folded`; null when there is none.
std::pair<const SettingsSection*, const SettingKey*> Find(
    const std::vector<SettingsSection>& sections, const std::string& folded,
    std::string_view key) {
  for (const SettingsSection& section : sections) {
    if (!Reads(section, folded)) continue;
    for (const SettingKey& setting : section.keys) {
      if (setting.key == key) return {&section, &setting};
    }
  }
  return {nullptr, nullptr};
}

// "sACN universe", or "output" for a key before any section.
std::string NameOf(const SettingsSection& section, const SettingKey& key) {
  return section.title.empty() ? key.key : section.title + " " + key.key;
}

// "(output, universe, priority)": the keys that `folded` reads.
std::string KeysOf(const std::vector<SettingsSection>& sections, const std::string& folded) {
  std::string keys;
  for (const SettingsSection& section : sections) {
    if (!Reads(section, folded)) continue;
    for (const SettingKey& key : section.keys) keys += (keys.empty() ? "" : ", ") + key.key;
  }
  return "(" + keys + ")";
}

// "[sACN], [Art-Net]": the sections there are.
std::string SectionsOf(const std::vector<SettingsSection>& sections) {
  std::string names;
  for (const SettingsSection& section : sections) {
    if (section.title.empty()) continue;
    names += (names.empty() ? "[" : ", [") + section.title + "]";
  }
  return names;
}

// Takes `value` for `key` from `where`, or says why not.
void Take(const SettingsSection& section, const SettingKey& key, std::string_view value,
          const std::string& where, const std::function<void(const std::string&)>& complain,
          SettingSources& sources) {
  const std::string kept = key.now();
  if (const std::string why = key.take(value); !why.empty()) {
    complain(RefusedSetting(where, key.key, value, why, kept));
    return;
  }
  sources.Took(NameOf(section, key), value, where);
}

}  // namespace

std::string FoldSectionName(std::string_view name) {
  std::string folded;
  for (const char c : name) {
    if (c == '-' || c == '_' || c == ' ' || c == '\t') continue;
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

void ReadSettings(const std::vector<SettingsFile>& files,
                  const std::function<const char*(const char*)>& lookup,
                  const std::vector<SettingsSection>& sections, SettingsComplaints& complaints,
                  SettingSources& sources) {
  for (const SettingsFile& file : files) {
    const auto complain = [&](const std::string& line) { complaints.About(file.path, line); };
    std::set<std::string> unknown_said;  // sections of this file said to be none of ours
    for (const SettingLine& line : ParseSettingsFile(file, complaints)) {
      if (line.malformed) {
        complain(line.value);
        continue;
      }
      const std::string folded = FoldSectionName(line.section);
      const bool known = std::any_of(sections.begin(), sections.end(),
                                     [&](const SettingsSection& s) { return Reads(s, folded); });
      if (!known) {
        if (unknown_said.insert(line.section_where).second) {
          complain(line.section_where + ": [" + Printable(line.section) +
                   "] is no section of the stand-in's (" + SectionsOf(sections) +
                   "): its lines are left out");
        }
        continue;
      }
      const auto [section, key] = Find(sections, folded, line.key);
      if (key == nullptr) {
        const auto owner = std::find_if(sections.begin(), sections.end(), [&](const auto& s) {
          return Reads(s, folded) && !s.title.empty() && !folded.empty();
        });
        const std::string whose = owner == sections.end() ? "" : owner->title + " ";
        complain(line.where + ": " + Printable(line.key) + ": no such " + whose + "setting " +
                 KeysOf(sections, folded));
        continue;
      }
      if (line.value.empty()) {
        // An empty value takes back what an earlier file set.
        key->clear();
        sources.Cleared(NameOf(*section, *key), line.where);
        continue;
      }
      Take(*section, *key, line.value, line.where, complain, sources);
    }
  }
  const auto complain = [&](const std::string& line) { complaints.About("the environment", line); };
  for (const SettingsSection& section : sections) {
    for (const SettingKey& key : section.keys) {
      if (key.variable.empty()) continue;
      const std::string value = EnvironmentValue(lookup, key.variable.c_str());
      if (!value.empty()) Take(section, key, value, key.variable, complain, sources);
    }
  }
}

}  // namespace q7341d
