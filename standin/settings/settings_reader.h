#pragma once
// Settings files as users write them, on both systems: the text whatever
// the editor saved it as, "key = value" lines in sections, comments on
// their own line or after a value, and complaints that stay few.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace q7341d {

/// The largest settings file read; what lies past it is not.
inline constexpr std::size_t kLargestSettingsFile = 64 * 1024;
/// Complaints said about one file (or the environment) before the rest are
/// counted in one line.
inline constexpr int kMostComplaints = 5;

/// A settings file as read, and where it was read from (for messages).
struct SettingsFile {
  std::string path;
  std::string bytes;  ///< at most kLargestSettingsFile of them
  bool cut = false;   ///< it is larger: the rest was not read
  /// Why it could not be read at all (held open by another program, a
  /// folder, ...); empty when it was.
  std::string error = {};
};

/// Where each value that is not a default came from, for one line: a
/// file's path and line, or a variable's name. A later source of a value
/// takes the earlier one's place.
class SettingSources {
 public:
  /// `name` ("sACN universe") took `value` from `where`.
  void Took(std::string_view name, std::string_view value, std::string_view where);
  /// `name` went back to its default.
  void Dropped(std::string_view name);
  /// `name` was cleared at `where` (an empty value): back to its default,
  /// and said so.
  void Cleared(std::string_view name, std::string_view where);
  /// Where `name` came from; empty when it is a default.
  std::string Where(std::string_view name) const;
  /// Each value with where it came from, a line each: "sACN universe 9
  /// (from PATH, line 2)".
  std::vector<std::string> Lines() const;
  bool Empty() const { return m_sources.empty(); }
  /// "settings: output sacn (from Q7341D_OUTPUT), sACN universe 9 (from
  /// PATH, line 2)", with `title` first.
  std::string Line(std::string_view title) const;

 private:
  struct Source {
    std::string name;
    std::string value;
    std::string where;
  };
  std::vector<Source> m_sources;
};

/// The complaint about a value that is refused: `where`: key="value" `why`;
/// using `kept`.
std::string RefusedSetting(std::string_view where, std::string_view key, std::string_view value,
                           std::string_view why, std::string_view kept);

/// The process's environment, getenv's shape, as UTF-8 whatever the system
/// holds: on Windows the variables are read as UTF-16 and converted once (the
/// ANSI code page would garble a name like "büro"). The values live as long
/// as the object.
class SystemEnvironment {
 public:
  const char* operator()(const char* name);

 private:
  std::vector<std::unique_ptr<std::string>> m_values;
};

/// `bytes` as UTF-8: UTF-8 with or without its byte-order mark, or UTF-16
/// (little- or big-endian) with its mark, or without one when its zero
/// octets tell (Notepad's "Unicode", PowerShell 5's ">"). What cannot be
/// decoded becomes U+FFFD.
std::string SettingsText(std::string_view bytes);

/// One line of a file that is not blank, a comment or a section: a
/// "key = value" with its section as written (empty before any) and its key
/// in lower case, its value trimmed, without surrounding quotes or a
/// comment after it (" ;" or " #" after a blank); or, with `malformed`, a
/// line that is none of these, whose complaint is in `value`. `where` says
/// where it stands ("PATH, line N"), `section_where` where its section's
/// name does.
struct SettingLine {
  std::string section;
  std::string key;
  std::string value;
  std::string where;
  bool malformed = false;
  std::string section_where = {};
};

/// Lines about settings that are wrong, at most kMostComplaints for each
/// source, then one that counts the rest (said by Finish).
class SettingsComplaints {
 public:
  explicit SettingsComplaints(Reporter report) : m_report(std::move(report)) {}
  /// `line` about `source` (a file's path, or "the environment").
  void About(const std::string& source, const std::string& line);
  /// Says how many more there were, for each source that had too many.
  void Finish();

 private:
  struct Count {
    std::string source;
    int said = 0;
    int unsaid = 0;
  };
  Reporter m_report;
  std::vector<Count> m_counts;
};

/// The lines of `file`, decoded, in their order; one complaint when the file
/// was larger than the limit, and one, with no lines, when it could not be
/// read.
std::vector<SettingLine> ParseSettingsFile(const SettingsFile& file,
                                           SettingsComplaints& complaints);

/// The value of environment variable `name` through `lookup` (getenv's
/// shape), trimmed as a file's values are; empty when unset.
std::string EnvironmentValue(const std::function<const char*(const char*)>& lookup,
                             const char* name);

/// `text` with blanks (spaces, tabs, line ends) taken off both ends.
std::string_view TrimBlanks(std::string_view text);

/// `text` with ASCII letters in lower case: names and words in settings are
/// matched in any case, whatever the locale.
std::string AsciiLower(std::string_view text);

/// `text` as a whole number from `min` to `max`, in decimal digits only;
/// nullopt when it is anything else.
std::optional<std::uint64_t> WholeNumber(std::string_view text, std::uint64_t min,
                                         std::uint64_t max);

}  // namespace q7341d
