// The sACN output's settings: a file in the user's application-data folder
// over one beside the stand-in, the environment over both; a wrong value
// says so in one line and changes nothing.

#include "sacn_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace q7341d {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What one reading gave: the settings, and each line reported on the way, in order.
struct Read {
  SacnSettings settings;
  std::vector<std::string> lines;
};

// Reads from memory alone, so neither the machine's files nor its environment can change a result.
// Files are given in the order they apply, later over earlier.
Read ReadWith(const std::vector<SettingsFile>& files,
              const std::map<std::string, std::string>& environment = {}) {
  Read read;
  read.settings = ReadSacnSettings(
      files,
      [&](const char* name) -> const char* {
        // The pointer refers to a string inside the caller's map, which outlives the reading. A
        // name not in the map gives null, as getenv does for a variable that isn't set.
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      [&](std::string_view line) { read.lines.emplace_back(line); });
  return read;
}

TEST(SacnSettings, DefaultsToMulticastOnUniverse1AtPriority100) {
  const Read read = ReadWith({});
  EXPECT_EQ(read.settings.universe, 1);
  EXPECT_EQ(read.settings.priority, 100);
  EXPECT_EQ(read.settings.destination, "");
  EXPECT_EQ(read.settings.interface_address, "");
  EXPECT_THAT(read.lines, IsEmpty());
  EXPECT_EQ(DescribeSacn(read.settings), "sACN to 239.255.0.1:5568, universe 1, priority 100");
}

TEST(SacnSettings, FilesInTurnThenTheEnvironment) {
  // Mixes what a hand-written file may hold: a capital in a key, blanks around the equals sign or
  // none, and one line ending in CRLF among plain ones.
  const SettingsFile beside{"beside.ini",
                            "; the rig's settings\n"
                            "[sACN]\n"
                            "Universe = 7\n"
                            "priority=120\r\n"
                            "interface = 192.168.1.20\n"};
  // The universe under [other] has to be passed over, and the quotes around the destination are
  // not part of it.
  const SettingsFile user{"user.ini",
                          "# mine\n"
                          "[other]\n"
                          "universe = 9\n"
                          "[sacn]\n"
                          "destination = \"node-1.local\"\n"
                          "universe = 300\n"};
  Read read = ReadWith({beside, user});
  EXPECT_THAT(read.lines, IsEmpty());
  EXPECT_EQ(read.settings.universe, 300) << "the later file wins; another section is not ours";
  // Files are merged key by key: the second one says nothing about the priority, so the first
  // one's 120 stays.
  EXPECT_EQ(read.settings.priority, 120);
  EXPECT_EQ(read.settings.destination, "node-1.local");
  EXPECT_EQ(read.settings.interface_address, "192.168.1.20");
  EXPECT_EQ(DescribeSacn(read.settings), "sACN to node-1.local:5568, universe 300, priority 120");

  // Each reading starts from the defaults again, so the values below come from the two files and
  // the three variables, not from the reading before.
  read = ReadWith({beside, user}, {{"Q7341D_SACN_UNIVERSE", "63999"},
                                   {"Q7341D_SACN_DESTINATION", "10.0.0.5"},
                                   {"Q7341D_SACN_PRIORITY", ""}});
  EXPECT_EQ(read.settings.universe, 63999);
  EXPECT_EQ(read.settings.destination, "10.0.0.5");
  EXPECT_EQ(read.settings.priority, 120) << "an empty variable counts as unset";
  EXPECT_EQ(DescribeSacn(read.settings), "sACN to 10.0.0.5:5568, universe 63999, priority 120");
}

// A refused variable falls back to the value the file gave, not to the default: the universe
// complaints say "using 5" where the default would be 1. The file sets no priority, so there the
// default 100 is named.
TEST(SacnSettings, AWrongValueIsOneLineAndKeepsWhatWasThere) {
  struct Case {
    const char* variable;
    const char* value;
    const char* said;
  };
  // The rows take the first value outside each range, and addresses that are nearly right: an
  // octet of 256, three parts in place of four, a port after the address.
  const Case cases[] = {
      {"Q7341D_SACN_UNIVERSE", "0", "is not a whole number from 1 to 63999; using 5"},
      {"Q7341D_SACN_UNIVERSE", "64000", "is not a whole number from 1 to 63999; using 5"},
      {"Q7341D_SACN_PRIORITY", "201", "is not a whole number from 0 to 200; using 100"},
      {"Q7341D_SACN_PRIORITY", "high", "is not a whole number from 0 to 200; using 100"},
      {"Q7341D_SACN_INTERFACE", "eth0", "is not the IPv4 address of a network interface"},
      {"Q7341D_SACN_INTERFACE", "10.0.0.256", "is not the IPv4 address of a network interface"},
      {"Q7341D_SACN_INTERFACE", "10.0.0", "is not the IPv4 address of a network interface"},
      {"Q7341D_SACN_DESTINATION", "10.0.0.1:5568", "is not a host name or an IPv4 address"},
      {"Q7341D_SACN_DESTINATION", "a\nb", "is not a host name or an IPv4 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // The file has no section header, and its universe is still taken as sACN's.
    const Read read = ReadWith({{"q7341d.ini", "universe = 5\n"}}, {{c.variable, c.value}});
    // Requires exactly one line and stops the test otherwise, since the checks below read the
    // first one.
    ASSERT_THAT(read.lines, ElementsAre(HasSubstr(c.said)));
    // A complaint from the environment starts from the variable's name, which is what the user has
    // to look for, with the value in quotes behind it.
    EXPECT_THAT(read.lines[0], HasSubstr(std::string(c.variable) + "=\""));
    EXPECT_EQ(read.lines[0].find('\n'), std::string::npos) << "one line, whatever the value";
    EXPECT_EQ(read.settings.universe, 5);
    EXPECT_EQ(read.settings.priority, 100);
  }
}

// Lines count from 1, and a bad line doesn't end the reading: three complaints come from one file.
TEST(SacnSettings, AFileSaysWhereAndWhatItDoesNotUnderstand) {
  const Read read = ReadWith({{"C:\\Users\\tech\\q7341d.ini",
                               "universe = 2\n"
                               "colour = red\n"
                               "priority\n"
                               "universe = many\n"}});
  EXPECT_THAT(
      read.lines,
      ElementsAre("C:\\Users\\tech\\q7341d.ini, line 2: colour: no such setting "
                  "(universe, priority, destination, interface)",
                  "C:\\Users\\tech\\q7341d.ini, line 3: \"priority\" is not \"key = value\"",
                  "C:\\Users\\tech\\q7341d.ini, line 4: universe=\"many\" is not a whole "
                  "number from 1 to 63999; using 2"));
  EXPECT_EQ(read.settings.universe, 2);
}

}  // namespace
}  // namespace q7341d
