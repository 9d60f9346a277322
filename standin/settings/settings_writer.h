#pragma once
// Changing a settings file that people also edit by hand: the keys changed
// in place, and every other line, comment, section, encoding and line end
// as it was; written whole or not at all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7341d {

/// One change: `key` of a section set to `value`, or taken out (nullopt).
struct SettingEdit {
  /// The section as a new header names it ("sACN"); empty: before any.
  std::string section;
  /// The section names its key is read from, folded (FoldSectionName).
  std::vector<std::string> names;
  std::string key;
  std::optional<std::string> value;
};

/// `text` (a file's, decoded) with `edits` made: a key's last line in its
/// sections gets the new value, with its indent and any comment after it;
/// a key that is not there is added at the end of its section (a new one at
/// the file's end; a key before any section goes before the first); a key
/// taken out loses every line of it. Every other line stays as it was, and
/// new lines end as the file's do. A value is quoted where a file would
/// read it otherwise. Nullopt when a value holds a line end.
std::optional<std::string> EditSettingsText(std::string_view text,
                                            const std::vector<SettingEdit>& edits);

/// How a settings file's bytes are written: as SettingsText read them.
enum class SettingsEncoding { kUtf8, kUtf8WithMark, kUtf16Le, kUtf16Be };
SettingsEncoding EncodingOf(std::string_view bytes);
/// `text` (UTF-8) in `encoding`, with its byte-order mark where it had one.
std::string Encoded(std::string_view text, SettingsEncoding encoding);

/// Writes `bytes` to `path` whole, or not at all: a new file beside it,
/// flushed to the disk, then put in its place (a link to the file is
/// followed, and the file keeps its permissions). The folder is made when
/// it is missing. Empty when it went; else why not, in words.
std::string WriteSettingsFile(const std::string& path, std::string_view bytes);

}  // namespace q7341d
