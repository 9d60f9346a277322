/*
 * Turns a list of edits into new text for a settings file and puts the result on disk in one step.
 * A caller takes the encoding from the old bytes with EncodingOf, edits the decoded text with
 * EditSettingsText, converts back with Encoded and hands the bytes to WriteSettingsFile. Editing
 * works on a vector of Line records that remember their folded section and lower-case key, so an
 * edit finds its place without parsing again. The functions share no state. WriteSettingsFile has
 * one body for Windows and one for POSIX systems, and both fill a temporary file first and then
 * rename it over the target.
 */
#include "settings/settings_writer.h"

#include <algorithm>

#include "base/system_error.h"
#include "settings/settings_reader.h"
#include "settings/settings_table.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/guest.h"
#endif

namespace q7341d {
namespace {

// One line of the text with what the edits match on. The text keeps its original spelling, since
// it is what gets written back; section and key are folded copies for comparing.
struct Line {
  std::string text;     // without its line end
  std::string section;  // the folded name of the section it stands in
  std::string key;      // a "key = value" line's key, in lower case; else empty
  bool header = false;  // a "[section]" line
};

// Splits at '\n' and carries the current section from line to line. A final line end adds no empty
// line: "a\n" gives one Line, "a\n\n" gives two.
std::vector<Line> LinesOf(std::string_view text) {
  std::vector<Line> lines;
  std::string section;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string raw(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Line line{raw, section, {}, false};
    const std::string_view trimmed = TrimBlanks(raw);
    // A header belongs to the section it opens, so a key can be added right below a section that
    // has no keys. With no ']' the count passed to substr is huge and is clamped, so "[sacn" still
    // gives "sacn".
    if (trimmed.starts_with('[')) {
      section = FoldSectionName(trimmed.substr(1, trimmed.find(']') - 1));
      line.section = section;
      line.header = true;
    } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
      const std::size_t equals = trimmed.find('=');
      if (equals != std::string_view::npos) {
        line.key = AsciiLower(TrimBlanks(trimmed.substr(0, equals)));
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The line's key is already in lower case and is compared exactly, so edit.key must be in lower
// case too. An empty string in edit.names matches the lines before the first header.
bool Reads(const SettingEdit& edit, const Line& line) {
  return !line.header && line.key == edit.key &&
         std::find(edit.names.begin(), edit.names.end(), line.section) != edit.names.end();
}

// A value as a file reads it back: quoted when its ends are blanks, when
// it begins with a quote, or when a comment marker stands in it.
std::string Written(const std::string& value) {
  const bool blank_ends = !value.empty() && (value.front() == ' ' || value.back() == ' ' ||
                                             value.front() == '\t' || value.back() == '\t');
  const bool marker =
      value.find(" ;") != std::string::npos || value.find(" #") != std::string::npos ||
      value.find("\t;") != std::string::npos || value.find("\t#") != std::string::npos;
  // The value a ;b becomes "a ;b" in quotes, because bare it would end before the semicolon. A
  // value with a quote after its first character is left bare, since a closing quote is looked for
  // from there.
  if ((blank_ends || marker || value.starts_with('"')) && value.find('"', 1) == std::string::npos) {
    return '"' + value + '"';
  }
  return value;
}

// `line` with its value replaced: its indent, key and spacing, and a comment
// after the value, kept.
std::string Rewritten(const std::string& line, const std::string& value) {
  // The line must hold a '=': Reads matches a key, and LinesOf gives a key just to lines that have
  // one. With 12 as the new value, "  universe = 9  ; main" becomes "  universe = 12  ; main":
  // start is at the 9, end just after it, and the rest is copied over.
  const std::size_t equals = line.find('=');
  std::size_t start = equals + 1;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  // Where the old value ends: at its closing quote, or before a comment.
  std::size_t end = line.size();
  if (start < line.size() && line[start] == '"') {
    const std::size_t close = line.find('"', start + 1);
    end = close == std::string::npos ? line.size() : close + 1;
  } else {
    for (std::size_t at = start + 1; at < line.size(); ++at) {
      // A marker counts as a comment when a blank stands before it, so "a;b" is a value to its
      // end. The blanks before the marker go with the comment, which keeps its distance from the
      // new value.
      if ((line[at] == ';' || line[at] == '#') && (line[at - 1] == ' ' || line[at - 1] == '\t')) {
        end = at;
        while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        break;
      }
    }
  }
  std::string before = line.substr(0, start);
  // "universe =" becomes "universe = 9", while "universe = " already has its blank and gets no
  // second one.
  if (start == line.size() && start == equals + 1) before += ' ';  // "key =" had no value
  std::string rewritten = before + Written(value) + line.substr(end);
  while (!rewritten.empty() && (rewritten.back() == ' ' || rewritten.back() == '\t')) {
    rewritten.pop_back();  // "key =" that clears
  }
  return rewritten;
}

}  // namespace

// Applies the edits in order to one list of lines, so a later edit sees what an earlier one added
// or removed. Values are checked before anything changes, because a line end inside one would
// split it into a second line of the file.
std::optional<std::string> EditSettingsText(std::string_view text,
                                            const std::vector<SettingEdit>& edits) {
  for (const SettingEdit& edit : edits) {
    if (edit.value && edit.value->find_first_of("\r\n") != std::string::npos) return std::nullopt;
  }
  // A single "\r\n" anywhere selects that ending for the whole result; LinesOf has taken the old
  // endings off.
  const std::string ending = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<Line> lines = LinesOf(text);
  for (const SettingEdit& edit : edits) {
    if (!edit.value) {
      // Duplicates go as well: if one were left, it would set the key again.
      std::erase_if(lines, [&](const Line& line) { return Reads(edit, line); });
      continue;
    }
    // The search runs backwards to reach the last of several lines for the same key; the ones
    // before it are not touched.
    const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                   [&](const Line& line) { return Reads(edit, line); });
    if (last != lines.rend()) {
      last->text = Rewritten(last->text, *edit.value);
      continue;
    }
    const auto ours = [&](const Line& line) {
      return std::find(edit.names.begin(), edit.names.end(), line.section) != edit.names.end();
    };
    Line added{edit.key + " = " + Written(*edit.value), {}, edit.key, false};
    if (edit.section.empty()) {
      // Before any section: ahead of the first header, or at the end.
      const auto first =
          std::find_if(lines.begin(), lines.end(), [](const Line& line) { return line.header; });
      // With no header in the file, first is the end of the list, which is still before any
      // section.
      lines.insert(first, added);
      continue;
    }
    // After the last setting or header of one of its sections that has a
    // header of its own (a key before any section is another's too).
    std::optional<std::size_t> after;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].section.empty() && ours(lines[i]) &&
          (lines[i].header || !lines[i].key.empty())) {
        // The last match wins. For "[sACN]", "universe = 9", a blank line and "[Art-Net]", after
        // is 1 and the new key goes in at index 2, above the blank line.
        after = i;
      }
    }
    if (after) {
      added.section = lines[*after].section;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*after + 1), added);
      continue;
    }
    // A new section at the end.
    if (!lines.empty() && !TrimBlanks(lines.back().text).empty())
      lines.push_back({"", "", {}, false});
    // The folded name is stored with the new header and key so that the next edit for this section
    // finds them and adds below, instead of opening a second header.
    const std::string folded = FoldSectionName(edit.section);
    lines.push_back({"[" + edit.section + "]", folded, {}, true});
    added.section = folded;
    lines.push_back(added);
  }
  std::string edited;
  for (const Line& line : lines) edited += line.text + ending;
  return edited;
}

// The marks are tested first because they settle the matter. Empty input ends as kUtf8, the
// encoding a new file gets.
SettingsEncoding EncodingOf(std::string_view bytes) {
  if (bytes.starts_with("\xef\xbb\xbf")) return SettingsEncoding::kUtf8WithMark;
  if (bytes.starts_with("\xff\xfe")) return SettingsEncoding::kUtf16Le;
  if (bytes.starts_with("\xfe\xff")) return SettingsEncoding::kUtf16Be;
  // A file of UTF-16 without its mark, as SettingsText tells it: one with.
  const std::string text = SettingsText(bytes);
  if (text != bytes && !bytes.empty()) {
    // ASCII characters in UTF-16 have one zero byte, and its place tells the order: "k=" is 00 6b
    // 00 3d in big-endian and 6b 00 3d 00 in little-endian. A zero at an even offset therefore
    // means big-endian. At most the first 512 bytes are looked at.
    std::size_t zeros_even = 0;
    for (std::size_t at = 0; at < std::min<std::size_t>(bytes.size(), 512); at += 2) {
      zeros_even += bytes[at] == '\0';
    }
    return zeros_even > 0 ? SettingsEncoding::kUtf16Be : SettingsEncoding::kUtf16Le;
  }
  return SettingsEncoding::kUtf8;
}

// Expects UTF-8 without a mark, as the mark is put in front here. Both UTF-16 forms are written
// with one.
std::string Encoded(std::string_view text, SettingsEncoding encoding) {
  switch (encoding) {
    case SettingsEncoding::kUtf8:
      return std::string(text);
    case SettingsEncoding::kUtf8WithMark:
      return "\xef\xbb\xbf" + std::string(text);
    case SettingsEncoding::kUtf16Le:
    case SettingsEncoding::kUtf16Be:
      break;
  }
  const bool big = encoding == SettingsEncoding::kUtf16Be;
  std::string bytes = big ? "\xfe\xff" : "\xff\xfe";
  const auto unit = [&](std::uint32_t value) {
    const char high = static_cast<char>(value >> 8);
    const char low = static_cast<char>(value & 0xff);
    bytes += big ? std::string{high, low} : std::string{low, high};
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto first = static_cast<unsigned char>(text[at]);
    std::size_t length = first < 0x80 ? 1 : first < 0xe0 ? 2 : first < 0xf0 ? 3 : 4;
    if (at + length > text.size()) length = 1;
    // The mask keeps the payload bits of the first byte, 0x1f for two bytes, 0x0f for three and
    // 0x07 for four. For c3 bc that is 3, then 3 << 6 | 0x3c = 0xfc.
    std::uint32_t code = length == 1 ? first : first & (0xffu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
      code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3fu);
    }
    at += length;
    if (code >= 0x10000) {
      // Code points past 0xffff need a surrogate pair: 0x1f600 less 0x10000 is 0xf600, which gives
      // 0xd83d and 0xde00.
      code -= 0x10000;
      unit(0xd800 + (code >> 10));
      unit(0xdc00 + (code & 0x3ff));
    } else {
      unit(code);
    }
  }
  return bytes;
}

#if defined(_WIN32)
std::string WriteSettingsFile(const std::string& path, std::string_view bytes) {
  const std::wstring target = q7341::win32::Widen(path);
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) {
    // Its folder and the ones above it, where missing.
    for (std::size_t at = path.find_first_of("\\/", 3); at != std::string::npos && at <= slash;
         at = path.find_first_of("\\/", at + 1)) {
      // The result is ignored because a folder that exists also makes the call fail; one that
      // could not be made shows up when the temporary file is opened. The search starts at index 3
      // to step over a root such as "C:\".
      CreateDirectoryW(q7341::win32::Widen(path.substr(0, at)).c_str(), nullptr);
    }
  }
  const std::wstring temporary = target + L".new-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "cannot write beside it (" + ErrorText(static_cast<int>(GetLastError())) + ")";
  }
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size() && FlushFileBuffers(file);
  // Taken before CloseHandle, which may overwrite the thread's last error.
  const DWORD write_error = GetLastError();
  CloseHandle(file);
  if (!wrote) {
    DeleteFileW(temporary.c_str());
    return "cannot write beside it (" + ErrorText(static_cast<int>(write_error)) + ")";
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
      return "another program holds it open (" + ErrorText(static_cast<int>(error)) + ")";
    }
    return ErrorText(static_cast<int>(error));
  }
  return {};
}
#else
std::string WriteSettingsFile(const std::string& given, std::string_view bytes) {
  // The file a link points to is the one changed: the link stays.
  std::string path = given;
  char resolved[PATH_MAX];
  if (realpath(given.c_str(), resolved) != nullptr) path = resolved;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos && at <= slash;
         at = path.find('/', at + 1)) {
      // An existing folder makes mkdir fail, which is harmless; a real failure surfaces at open.
      // For "/a/b/c.ini" this tries "/a" and then "/a/b".
      mkdir(path.substr(0, at).c_str(), 0700);
    }
  }
  mode_t mode = 0644;
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) mode = status.st_mode & 07777;
  // The temporary file lies in the target's own folder because rename works within one file
  // system. The process id keeps two processes from sharing a name.
  const std::string temporary = path + ".new-" + std::to_string(getpid());
  const int fd = AboveStandardStreams(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd < 0) return "cannot write beside it (" + ErrorText(errno) + ")";
  std::string error;
  for (std::size_t done = 0; done < bytes.size() && error.empty();) {
    // write may take fewer bytes than offered, so the loop goes on from done; an interrupted call
    // is simply repeated.
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) error = wrote < 0 ? ErrorText(errno) : "written only in part";
    if (wrote > 0) done += static_cast<std::size_t>(wrote);
  }
  // The file is created with 0600 and gets its final mode after the contents are in. fchmod is not
  // subject to the umask, so an existing file's permission bits are carried over exactly.
  if (error.empty() && fchmod(fd, mode) != 0) error = ErrorText(errno);
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (error.empty() && fsync(fd) != 0) error = ErrorText(errno);
  if (close(fd) != 0 && error.empty()) error = ErrorText(errno);
  if (error.empty() && rename(temporary.c_str(), path.c_str()) != 0) error = ErrorText(errno);
  if (!error.empty()) {
    unlink(temporary.c_str());
    return error;
  }
  return {};
}
#endif

}  // namespace q7341d
