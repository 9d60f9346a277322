#include "stand_in_settings.h"

#include "base/text.h"
#include "settings/settings_writer.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace q7341d {
namespace {

// One output's name as written; nullopt when it is none of ours (here).
std::optional<OutputKind> OutputNamed(std::string_view name) {
  if (name == "sacn") return OutputKind::kSacn;
  if (name == "artnet" || name == "art-net") return OutputKind::kArtNet;
  if (name == "usb") return OutputKind::kUsb;
#if !defined(_WIN32)
  if (name == "ola") return OutputKind::kOla;
#endif
  return std::nullopt;
}

// The outputs `value` names, each once; why not, when it names none or one
// that is not ours.
std::string TakeOutput(StandInSettings& settings, std::string_view value) {
  std::vector<OutputKind> outputs;
  for (std::string_view rest = value; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string name = AsciiLower(TrimBlanks(rest.substr(0, comma)));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (name.empty()) continue;
    const std::optional<OutputKind> output = OutputNamed(name);
    if (!output) {
#if defined(_WIN32)
      const char* const kOutputs = "sacn, artnet or usb (OLA's client is not on Windows)";
#else
      const char* const kOutputs = "ola, sacn, artnet or usb";
#endif
      return "names \"" + Printable(name) + "\", which is not " + kOutputs;
    }
    if (std::find(outputs.begin(), outputs.end(), *output) == outputs.end()) {
      outputs.push_back(*output);
    }
  }
  if (outputs.empty()) return "names no output";
  settings.outputs = outputs;
  return {};
}

// `output`, which stands before any section.
SettingsSection OutputSection(StandInSettings& settings) {
  SettingsSection section{"", {""}, {}};
  section.keys.push_back(
      {"output",
       kOutputVariable,
       [&settings](std::string_view value) { return TakeOutput(settings, value); },
       [&settings] { return DescribeOutputs(settings.outputs); },
       [&settings] { settings.outputs = StandInSettings{}.outputs; },
       [&settings] { return DescribeOutputs(settings.outputs); },
       {SettingField::Kind::kOutputs, "Outputs", "where the levels go; one or several", [] {
          std::vector<std::pair<std::string, std::string>> choices;
#if !defined(_WIN32)
          choices.emplace_back("ola", "OLA, this PC's lighting daemon");
#endif
          choices.emplace_back("sacn", "sACN (E1.31), to the network");
          choices.emplace_back("artnet", "Art-Net, to the nodes that ask");
          choices.emplace_back("usb", "USB DMX widget, plugged into this PC");
          return choices;
        }}});
  return section;
}

}  // namespace

std::vector<SettingsSection> SectionsOf(StandInSettings& settings) {
  std::vector<SettingsSection> sections = {OutputSection(settings), SacnSection(settings.sacn),
                                           ArtNetSection(settings.artnet),
                                           UsbSection(settings.usb)};
#if !defined(_WIN32)
  sections.push_back(OlaSection(settings.ola));
#endif
  return sections;
}

std::string DescribeOutputs(const std::vector<OutputKind>& outputs) {
  std::string text;
  for (const OutputKind output : outputs) {
    if (!text.empty()) text += ", ";
    switch (output) {
      case OutputKind::kOla:
        text += "ola";
        break;
      case OutputKind::kSacn:
        text += "sacn";
        break;
      case OutputKind::kArtNet:
        text += "artnet";
        break;
      case OutputKind::kUsb:
        text += "usb";
        break;
    }
  }
  return text;
}

StandInSettings ReadStandInSettings(const std::vector<SettingsFile>& files,
                                    const std::function<const char*(const char*)>& lookup,
                                    const Reporter& report) {
  StandInSettings settings;
  SettingsComplaints complaints(report);
  const std::vector<SettingsSection> sections = SectionsOf(settings);
  ReadSettings(files, lookup, sections, complaints, settings.sources);
  CheckSacnSettings(
      settings.sacn, [&](const std::string& line) { complaints.About("the settings", line); },
      &settings.sources);
  complaints.Finish();
  if (!settings.sources.Empty()) report(settings.sources.Line("settings"));
  return settings;
}

}  // namespace q7341d

namespace q7341d {
namespace {

// A field's id: "output", "sacn.universe", "artnet.broadcast".
std::string IdOf(const SettingsSection& section, const SettingKey& key) {
  const auto named = std::find_if(section.names.begin(), section.names.end(),
                                  [](const std::string& name) { return !name.empty(); });
  return named == section.names.end() ? key.key : *named + "." + key.key;
}

// "sACN universe", or "output" before any section: as SettingSources names it.
std::string SourceNameOf(const SettingsSection& section, const SettingKey& key) {
  return section.title.empty() ? key.key : section.title + " " + key.key;
}

const char* KindOf(SettingField::Kind kind) {
  switch (kind) {
    case SettingField::Kind::kNumber:
      return "number";
    case SettingField::Kind::kYesNo:
      return "yesno";
    case SettingField::Kind::kChoice:
      return "choice";
    case SettingField::Kind::kOutputs:
      return "outputs";
    case SettingField::Kind::kText:
      break;
  }
  return "text";
}

// A field of the form: never a tab or a line end in it.
std::string Field(std::string_view text) { return OneLine(text, 500); }

// The settings as `files` and the environment give them, without a word.
struct Scratch {
  StandInSettings settings;
  std::vector<SettingsSection> sections = SectionsOf(settings);
  Scratch(const std::vector<SettingsFile>& files,
          const std::function<const char*(const char*)>& lookup) {
    SettingsComplaints quiet([](std::string_view) {});
    ReadSettings(files, lookup, sections, quiet, settings.sources);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::pair<const SettingsSection*, const SettingKey*> Find(std::string_view id) const {
    for (const SettingsSection& section : sections) {
      for (const SettingKey& key : section.keys) {
        if (IdOf(section, key) == id) return {&section, &key};
      }
    }
    return {nullptr, nullptr};
  }
};

}  // namespace

std::string DescribeSettingsForm(const std::vector<SettingsFile>& files,
                                 const std::function<const char*(const char*)>& lookup,
                                 const std::string& user_file) {
  const Scratch now(files, lookup);
  std::string text = "q7341d settings 1\nfile\t" + Field(user_file) + "\n";
  for (const SettingsSection& section : now.sections) {
    text += "group\t" + std::string(section.title.empty() ? "Outputs" : section.title) + "\n";
    for (const SettingKey& key : section.keys) {
      const std::string locked =
          !key.variable.empty() && !EnvironmentValue(lookup, key.variable.c_str()).empty()
              ? key.variable
              : "";
      const std::string value = key.value ? key.value() : std::string();
      text += "field\t" + IdOf(section, key) + "\t" + KindOf(key.field.kind) + "\t" +
              Field(key.field.label.empty() ? key.key : key.field.label) + "\t" + Field(value) +
              "\t" + Field(now.settings.sources.Where(SourceNameOf(section, key))) + "\t" + locked +
              "\t" + Field(key.field.help) + "\n";
      if (!key.field.choices) continue;
      for (const auto& [choice, words] : key.field.choices()) {
        text += "choice\t" + Field(choice) + "\t" + Field(words) + "\n";
      }
    }
  }
  return text;
}

SettingsChange ChangeSettingsFile(std::string_view changes, const std::vector<SettingsFile>& files,
                                  const std::function<const char*(const char*)>& lookup,
                                  const std::string& user_file) {
  SettingsChange change;
  Scratch checked(files, lookup);
  // What the files before the user's own give, and the defaults: a value
  // back to either is taken out of the user's file, or cleared there.
  std::vector<SettingsFile> earlier_files = files;
  if (!earlier_files.empty() && earlier_files.back().path == user_file) earlier_files.pop_back();
  const Scratch earlier(earlier_files, [](const char*) -> const char* { return nullptr; });
  std::vector<SettingEdit> edits;
  for (std::string_view rest = changes; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    const std::string id(line.substr(0, tab));
    const std::string value(tab == std::string_view::npos ? std::string_view()
                                                          : TrimBlanks(line.substr(tab + 1)));
    const auto [section, key] = checked.Find(id);
    if (key == nullptr) {
      change.refused.emplace_back(Field(id), "is no setting of the stand-in's");
      continue;
    }
    if (!key->variable.empty() && !EnvironmentValue(lookup, key->variable.c_str()).empty()) {
      change.refused.emplace_back(id, "is set by " + key->variable +
                                          ", which wins over the settings file: change or "
                                          "unset it there");
      continue;
    }
    if (value.empty()) {
      key->clear();
    } else if (const std::string why = key->take(value); !why.empty()) {
      change.refused.emplace_back(id, why);
      continue;
    }
    const auto [earlier_section, earlier_key] = earlier.Find(id);
    const bool earlier_sets = !earlier.settings.sources.Where(SourceNameOf(*section, *key)).empty();
    StandInSettings defaults;
    const std::vector<SettingsSection> default_sections = SectionsOf(defaults);
    std::string default_value;
    for (const SettingsSection& plain : default_sections) {
      for (const SettingKey& plain_key : plain.keys) {
        if (IdOf(plain, plain_key) == id && plain_key.value) default_value = plain_key.value();
      }
    }
    const std::string taken = key->value ? key->value() : value;
    SettingEdit edit{section->title, section->names, key->key, taken};
    if (value.empty() || (taken == default_value && !earlier_sets)) {
      // Back to what it was without the user's file: its lines go, or an
      // empty value clears an earlier file's.
      edit.value = earlier_sets ? std::optional<std::string>("") : std::nullopt;
    }
    (void)earlier_key;
    edits.push_back(std::move(edit));
  }
  // What can only be judged with every value in place.
  CheckSacnSettings(checked.settings.sacn, [&](const std::string& line) {
    const std::size_t is = line.find(" is the multicast group");
    change.refused.emplace_back(
        "sacn.destination",
        is == std::string::npos ? line : line.substr(is + 1, line.find(';') - is - 1));
  });
  if (!change.refused.empty() || edits.empty()) return change;
  if (user_file.empty()) {
    change.failed = "there is no settings file of the user's to write";
    return change;
  }
  std::string bytes;
  if (!files.empty() && files.back().path == user_file) {
    if (!files.back().error.empty()) {
      change.failed = user_file + " cannot be read: " + files.back().error;
      return change;
    }
    if (files.back().cut) {
      change.failed = user_file + " is larger than the stand-in reads, and would be cut";
      return change;
    }
    bytes = files.back().bytes;
  }
  const SettingsEncoding encoding = EncodingOf(bytes);
  const std::optional<std::string> edited = EditSettingsText(SettingsText(bytes), edits);
  if (!edited) {
    change.failed = "a value holds a line end";
    return change;
  }
  if (const std::string error = WriteSettingsFile(user_file, Encoded(*edited, encoding));
      !error.empty()) {
    change.failed = user_file + " was not written: " + error;
  }
  return change;
}

}  // namespace q7341d
