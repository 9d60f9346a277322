// The OLA output's settings, by the same rules as the others: an [OLA]
// section in the files, each key's variable over them, a wrong value said
// in one line, escaped, and the value before it kept.

#include "stand_in_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace q7341d {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

#if !defined(_WIN32)
// What one reading gives. The "settings: " line goes to sources and every other line to
// complaints, so a count of complaints is not upset by the summary.
struct OlaRead {
  OlaSettings ola;
  std::vector<std::string> complaints;
  std::string sources;
};

OlaRead ReadOla(const std::string& file, const std::map<std::string, std::string>& environment) {
  OlaRead read;
  std::vector<SettingsFile> files;
  // An empty text stands for no file at all, not for a file with nothing in it.
  if (!file.empty()) files.push_back({"/home/u/.config/q7341d/q7341d.ini", file});
  read.ola = ReadStandInSettings(
                 files,
                 [&](const char* name) -> const char* {
                   const auto found = environment.find(name);
                   // Null means the variable is not set. Otherwise the pointer is into the
                   // caller's map, which outlives the call.
                   return found == environment.end() ? nullptr : found->second.c_str();
                 },
                 [&](std::string_view line) {
                   if (line.starts_with("settings: ")) {
                     read.sources = line;
                   } else {
                     read.complaints.emplace_back(line);
                   }
                 })
                 .ola;
  return read;
}

TEST(OlaSettings, FromTheFileOrItsVariablesOrTheDefaults) {
  struct Case {
    const char* file;
    std::map<std::string, std::string> environment;
    std::uint32_t universe;
    std::uint16_t port;
    // Optional, because 0 is a priority that can be set, as the second case does, and differs from
    // none being given.
    std::optional<std::uint8_t> priority;
    std::size_t complaints;
  };
  // The third case has the variable's 4294967295, the largest 32-bit value, win over the file's 7,
  // under a section name in lower case. In the fourth, -1, 65536 and 201 are each one step out of
  // range: three complaints, and the defaults stay. In the last, "abc" leaves the port at 9010
  // with one complaint, while 200 is taken.
  const Case cases[] = {
      {"", {}, 1, 9010, std::nullopt, 0},
      {"[OLA]\nuniverse = 7\nport = 9011\npriority = 0\n", {}, 7, 9011, 0, 0},
      {"[ola]\nuniverse = 7\n",
       {{"Q7341D_OLA_UNIVERSE", "4294967295"}},
       4294967295u,
       9010,
       std::nullopt,
       0},
      {"[OLA]\nuniverse = -1\nport = 65536\npriority = 201\n", {}, 1, 9010, std::nullopt, 3},
      {"", {{"Q7341D_OLA_PORT", "abc"}, {"Q7341D_OLA_PRIORITY", "200"}}, 1, 9010, 200, 1},
  };
  for (const Case& c : cases) {
    const OlaRead read = ReadOla(c.file, c.environment);
    SCOPED_TRACE(::testing::PrintToString(read.complaints));
    EXPECT_EQ(read.ola.universe, c.universe);
    EXPECT_EQ(read.ola.port, c.port);
    EXPECT_EQ(read.ola.priority, c.priority);
    EXPECT_THAT(read.complaints, SizeIs(c.complaints));
    for (const std::string& line : read.complaints) {
      EXPECT_THAT(line, HasSubstr("is not a whole number"));
    }
  }
  EXPECT_THAT(ReadOla("[OLA]\nport = 9011\n", {}).sources,
              HasSubstr("OLA port 9011 (from /home/u/.config/q7341d/q7341d.ini, line 2)"));
}

TEST(OlaSettings, AWrongValueIsShownEscapedOnOneLine) {
  const OlaRead read =
      ReadOla("", {{"Q7341D_OLA_UNIVERSE", "7\nq7341d: sending to OLA at 10.0.0.1"}});
  // An assertion that stops the test, since complaints[0] is read next.
  ASSERT_THAT(read.complaints, SizeIs(1));
  // The value holds a real line break; the complaint must show a backslash and an n instead.
  EXPECT_THAT(read.complaints[0],
              HasSubstr("universe=\"7\\nq7341d: sending to OLA at 10.0.0.1\" is not a whole "
                        "number from 0 to 4294967295; using 1"));
  EXPECT_EQ(read.complaints[0].find('\n'), std::string::npos) << "one line, whatever the value";
}
#endif

}  // namespace
}  // namespace q7341d
