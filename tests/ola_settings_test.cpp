// The OLA output's settings, from the environment: a wrong value says so
// in one line, escaped and cut, and the default stays.

#include "ola/ola_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace q7341d {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

// A value that can't be used leaves its setting at the default, 1 for the universe or 9010 for the
// port, without touching the other setting. In the row "1x" with " 9011 " the universe is refused
// and the port is still taken.
TEST(OlaSettings, ReadsTheEnvironmentOrFallsBackWithOneLine) {
  struct Case {
    const char* universe;
    const char* port;
    std::uint32_t expected_universe;
    std::uint16_t expected_port;
    // Counts refusals alone. The closing line that names the values taken is added to the expected
    // total further down.
    int error_lines;
  };
  // The rows stand on both sides of the limits: 4294967295 and 65535 are the largest values of 32
  // and 16 bits and are taken, one more is refused. Zero is a valid universe but not a valid port.
  const Case cases[] = {
      {nullptr, nullptr, 1, 9010, 0},
      {"7", "9011", 7, 9011, 0},
      {"0", "1", 0, 1, 0},
      {"4294967295", "65535", 4294967295u, 65535, 0},
      {"", "0", 1, 9010, 1},  // empty is unset
      {"-1", "65536", 1, 9010, 2},
      {"1x", " 9011 ", 1, 9011, 1},  // values trimmed, as a file's are
      {"4294967296", "abc", 1, 9010, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    const auto lookup = [&](const char* name) -> const char* {
      // The priority has to be answered here, because the next line gives the port's text for
      // every name but the universe's. A row with port 9011 would otherwise offer 9011 as a
      // priority too and get a complaint that the row doesn't count.
      if (std::string(name) == kPriorityVariable) return nullptr;
      return std::string(name) == kUniverseVariable ? c.universe : c.port;
    };
    const OlaSettings settings =
        ReadOlaSettings(lookup, [&](std::string_view line) { lines.emplace_back(line); });
    SCOPED_TRACE(::testing::PrintToString(lines));
    EXPECT_EQ(settings.universe, c.expected_universe);
    EXPECT_EQ(settings.port, c.expected_port);
    // The values taken, named with their variables, in one last line.
    const bool taken = settings.universe != 1 || settings.port != 9010;
    // Fatal, since back() on an empty vector is undefined. "1x" with " 9011 " needs two lines: one
    // refusal and one for the port taken.
    ASSERT_EQ(static_cast<int>(lines.size()), c.error_lines + (taken ? 1 : 0));
    if (taken) {
      EXPECT_THAT(lines.back(), ::testing::StartsWith("OLA settings: "));
      if (settings.port != 9010) {
        EXPECT_THAT(lines.back(),
                    HasSubstr("port " + std::to_string(settings.port) + " (from Q7341D_OLA_PORT)"));
      }
      // Takes the closing line away so that the loop below sees refusals alone.
      lines.pop_back();
    }
    for (const std::string& line : lines) EXPECT_THAT(line, HasSubstr("is not a whole number"));
  }
}

// Each value here fails as a universe, so that a complaint has to quote it. A raw newline in it
// would look like a second line of output, and a raw escape sequence could recolour a terminal.
TEST(OlaSettings, ValuesAreShownEscapedAndCut) {
  struct Case {
    std::string value;
    const char* shown;
  };
  // The backslash is doubled as well, so that a backslash the user typed can't be mistaken for the
  // start of an escape.
  const Case cases[] = {
      {"7\nq7341d: sending to OLA at 10.0.0.1", "\"7\\nq7341d: sending to OLA at 10.0.0.1\""},
      {"\x1b[31mred\tgreen", "\"\\x1b[31mred\\tgreen\""},
      {"back\\slash\x7f", "\"back\\\\slash\\x7f\""},
      {std::string(100, '9'), "\"9999999999999999999999999999999999999999...\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    ReadOlaSettings(
        [&](const char* name) {
          // Port and priority stay unset, which leaves the universe's complaint as the single
          // line.
          return std::string(name) == kUniverseVariable ? c.value.c_str() : nullptr;
        },
        [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_THAT(lines[0], HasSubstr(std::string(kUniverseVariable) + "=" + c.shown));
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << "one line, whatever the value";
  }
}

TEST(OlaSettings, PriorityIsOlasDefaultUnlessSetFrom0To200) {
  struct Case {
    const char* text;
    // Optional, because 0 is a priority a user may ask for and must stay distinct from no priority
    // set.
    std::optional<std::uint8_t> expected;
    int error_lines;
  };
  // 201 would still fit the eight-bit type, so the limit of 200 needs a check of its own.
  const Case cases[] = {
      {nullptr, std::nullopt, 0},
      {"0", 0, 0},
      {"200", 200, 0},
      {"201", std::nullopt, 1},
      {"-1", std::nullopt, 1},
      {"high", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    const OlaSettings settings = ReadOlaSettings(
        [&](const char* name) { return std::string(name) == kPriorityVariable ? c.text : nullptr; },
        [&](std::string_view line) { lines.emplace_back(line); });
    SCOPED_TRACE(c.text ? c.text : "unset");
    EXPECT_EQ(settings.priority, c.expected);
    // A priority taken is named with its variable, in one last line.
    ASSERT_EQ(static_cast<int>(lines.size()), c.error_lines + (c.expected ? 1 : 0));
    // Tests whether a priority is expected, not whether it is nonzero: the row "0" enters this
    // branch and needs its line.
    if (c.expected) {
      EXPECT_EQ(lines.back(),
                "OLA settings: priority " + std::string(c.text) + " (from Q7341D_OLA_PRIORITY)");
    }
    if (c.error_lines > 0) {
      EXPECT_THAT(lines[0], HasSubstr("using OLA's default"));
    }
  }
}

}  // namespace
}  // namespace q7341d
