#include "settings/settings_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#endif

namespace q7341d {
namespace {

void AppendUtf8(std::string& text, std::uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xc0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xe0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    text += static_cast<char>(0xf0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  }
}

constexpr std::uint32_t kReplacement = 0xfffd;

std::string FromUtf16(std::string_view bytes, bool big_endian) {
  std::string text;
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    const auto first = static_cast<std::uint8_t>(bytes[at]);
    const auto second = static_cast<std::uint8_t>(bytes[at + 1]);
    return big_endian ? (first << 8 | second) : (second << 8 | first);
  };
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const std::uint32_t code = unit(at);
    if (code >= 0xd800 && code < 0xdc00 && at + 3 < bytes.size()) {
      const std::uint32_t low = unit(at + 2);
      if (low >= 0xdc00 && low < 0xe000) {
        AppendUtf8(text, 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00));
        at += 2;
        continue;
      }
    }
    AppendUtf8(text, code >= 0xd800 && code < 0xe000 ? kReplacement : code);
  }
  if (bytes.size() % 2 != 0) AppendUtf8(text, kReplacement);
  return text;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A value without what a comment after it adds: ";" or "#" after a blank.
// Quotes around it are taken off; a comment may follow them.
std::string_view ValueOf(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    if (close != std::string_view::npos) return text.substr(1, close - 1);
  }
  for (std::size_t at = 1; at < text.size(); ++at) {
    if ((text[at] == ';' || text[at] == '#') && (text[at - 1] == ' ' || text[at - 1] == '\t')) {
      return TrimBlanks(text.substr(0, at));
    }
  }
  return text;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string RefusedSetting(std::string_view where, std::string_view key, std::string_view value,
                           std::string_view why, std::string_view kept) {
  return std::string(where) + ": " + Printable(key) + "=\"" + Printable(value) + "\" " +
         std::string(why) + "; using " + std::string(kept);
}

std::string SettingsText(std::string_view bytes) {
  const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xef\xbb\xbf")) return std::string(bytes.substr(3));
  if (starts("\xff\xfe")) return FromUtf16(bytes.substr(2), false);
  if (starts("\xfe\xff")) return FromUtf16(bytes.substr(2), true);
  // No mark, but UTF-16 all the same: ASCII's high octets are zeros, in one
  // of every two octets, at least half of them. A UTF-8 file has no such
  // pattern, not even with a stray zero (which its line complains of).
  const std::string_view start = bytes.substr(0, 512);
  std::size_t zeros[2] = {0, 0};
  for (std::size_t at = 0; at + 1 < start.size(); at += 2) {
    zeros[0] += start[at] == '\0';
    zeros[1] += start[at + 1] == '\0';
  }
  const std::size_t units = start.size() / 2;
  for (const bool big_endian : {false, true}) {
    const std::size_t high = zeros[big_endian ? 0 : 1];
    const std::size_t low = zeros[big_endian ? 1 : 0];
    if (units > 0 && 2 * high >= units && low < high / 4 + 1) return FromUtf16(bytes, big_endian);
  }
  return std::string(bytes);
}

void SettingsComplaints::About(const std::string& source, const std::string& line) {
  auto count = std::find_if(m_counts.begin(), m_counts.end(),
                            [&](const Count& c) { return c.source == source; });
  if (count == m_counts.end()) count = m_counts.insert(m_counts.end(), Count{source});
  if (count->said < kMostComplaints) {
    ++count->said;
    m_report(line);
  } else {
    ++count->unsaid;
  }
}

void SettingsComplaints::Finish() {
  for (const Count& count : m_counts) {
    if (count.unsaid == 0) continue;
    m_report(count.source + ": and " + std::to_string(count.unsaid) + " more line" +
             (count.unsaid == 1 ? "" : "s") + " like these");
  }
  m_counts.clear();
}

std::vector<SettingLine> ParseSettingsFile(const SettingsFile& file,
                                           SettingsComplaints& complaints) {
  std::vector<SettingLine> settings;
  if (!file.error.empty()) {
    complaints.About(file.path, file.path + " was not read: " + file.error);
    return settings;
  }
  if (file.cut) {
    complaints.About(file.path, file.path + " is larger than " +
                                    std::to_string(kLargestSettingsFile / 1024) +
                                    " KiB: only its beginning is read");
  }
  const std::string text = SettingsText(file.bytes);
  std::string_view rest = text;
  std::string section;
  std::string section_where;
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = TrimBlanks(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    const std::string where = file.path + ", line " + std::to_string(number);
    if (line.find('\0') != std::string_view::npos) {
      settings.push_back({section,
                          {},
                          where + ": \"" + Printable(line) +
                              "\" holds a zero byte, which no setting has: the line is left out",
                          where, true, section_where});
      continue;
    }
    if (line.front() == '[') {
      section = TrimBlanks(line.substr(1, line.find(']') - 1));
      section_where = where;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      settings.push_back({section,
                          {},
                          where + ": \"" + Printable(line) + "\" is not \"key = value\"",
                          where, true, section_where});
      continue;
    }
    settings.push_back({section, AsciiLower(TrimBlanks(line.substr(0, equals))),
                        std::string(ValueOf(line.substr(equals + 1))), where, false,
                        section_where});
  }
  return settings;
}

std::optional<std::uint64_t> WholeNumber(std::string_view text, std::uint64_t min,
                                         std::uint64_t max) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < min ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

void SettingSources::Took(std::string_view name, std::string_view value, std::string_view where) {
  Dropped(name);
  m_sources.push_back({std::string(name), std::string(value), std::string(where)});
}

void SettingSources::Dropped(std::string_view name) {
  std::erase_if(m_sources, [&](const Source& source) { return source.name == name; });
}

void SettingSources::Cleared(std::string_view name, std::string_view where) {
  Dropped(name);
  m_sources.push_back({std::string(name), {}, std::string(where)});
}

std::string SettingSources::Where(std::string_view name) const {
  for (const Source& source : m_sources) {
    if (source.name == name) return source.where;
  }
  return {};
}

std::vector<std::string> SettingSources::Lines() const {
  std::vector<std::string> lines;
  for (const Source& source : m_sources) {
    // A cleared value is its default again, by the user's own line.
    lines.push_back(source.name + " " +
                    (source.value.empty() ? std::string("cleared") : Printable(source.value)) +
                    " (from " + source.where + ")");
  }
  return lines;
}

std::string SettingSources::Line(std::string_view title) const {
  std::string line(title);
  line += ": ";
  const std::vector<std::string> lines = Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) line += (i > 0 ? ", " : "") + lines[i];
  return line;
}

const char* SystemEnvironment::operator()(const char* name) {
#if defined(_WIN32)
  const std::wstring wide_name = q7341::win32::Widen(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return nullptr;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (length == 0 || length >= size) return nullptr;
  value.resize(length);
  m_values.push_back(std::make_unique<std::string>(q7341::win32::Narrow(value)));
  return m_values.back()->c_str();
#else
  return std::getenv(name);
#endif
}

std::string EnvironmentValue(const std::function<const char*(const char*)>& lookup,
                             const char* name) {
  const char* value = lookup(name);
  return value == nullptr ? std::string() : std::string(TrimBlanks(value));
}

}  // namespace q7341d
