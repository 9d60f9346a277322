// The stand-in's settings as users write them: files in every encoding
// Windows editors save, comments where people put them, values refused
// with one line that says why, and never a flood of lines.

#include "build_paths.h"
#include "stand_in_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace q7341d {
namespace {

// The sections there are: OLA's only where its client is.
#if defined(_WIN32)
#define kSections "[sACN], [Art-Net], [USB]"
#else
// A macro, not a constant, because the tests paste it between string literals and adjacent
// literals join only at compile time. The names stand in the order in which the complaint about an
// unknown section lists them.
#define kSections "[sACN], [Art-Net], [USB], [OLA]"
#endif

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Everything one read leaves behind, with the lines it reported sorted into two kinds, so that a
// test can demand "no complaints" without tripping over the line that only tells where values came
// from.
struct Read {
  StandInSettings settings;
  std::vector<std::string> lines;  // complaints
  std::string sources;             // the line that names where values came from
};

// Runs the reader on files and variables held in memory. The variables come from the map and not
// from the process, so one set on the machine that runs the tests cannot change a result. The
// order of the files matters: a later one overrides an earlier one.
Read ReadWith(const std::vector<SettingsFile>& files,
              const std::map<std::string, std::string>& environment = {}) {
  Read read;
  read.settings = ReadStandInSettings(
      files,
      [&](const char* name) -> const char* {
        // The pointer handed back points into the map, which the caller's argument keeps alive
        // until the read is over. A name that is not in the map gives null, which is not the same
        // as an empty string: one test passes an empty variable on purpose.
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      [&](std::string_view line) {
        // The prefix alone tells the two kinds of line apart. If its wording changes in the
        // reader, the sources line lands among the complaints and each test that expects none of
        // them fails.
        if (line.starts_with("settings: ")) {
          // Checked before the assignment, while the field still shows whether such a line came
          // earlier. A second one would otherwise replace the first unseen.
          EXPECT_EQ(read.sources, "") << "one line names the sources";
          read.sources = line;
        } else {
          read.lines.emplace_back(line);
        }
      });
  return read;
}

// Widens each byte to one UTF-16 unit by putting a zero beside it: 'a' becomes 61 00 in little
// endian and 00 61 in big endian. Since the byte is the low half of the unit, this also holds for
// the Latin-1 letters up to 0xff, which the check with 0xe9 uses.
std::string Utf16(std::string_view ascii, bool big_endian, bool mark) {
  std::string bytes = mark ? (big_endian ? "\xfe\xff" : "\xff\xfe") : "";
  for (const char c : ascii) {
    // The braces matter: they make a string of exactly these two characters. With parentheses the
    // first argument would be a count, and '\0' as a count gives an empty string.
    bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}

TEST(StandInSettings, DefaultsToMulticastOnUniverse1AtPriority100) {
  const Read read = ReadWith({});
  EXPECT_EQ(read.settings.sacn.universe, 1);
  EXPECT_EQ(read.settings.sacn.priority, 100);
  EXPECT_EQ(read.settings.sacn.destination, "");
  EXPECT_EQ(read.settings.sacn.adapter, "");
  EXPECT_THAT(read.lines, IsEmpty());
  EXPECT_EQ(DescribeSacn(read.settings.sacn), "sACN to 239.255.0.1:5568, universe 1, priority 100");
}

TEST(StandInSettings, EveryEncodingAndLineEndAWindowsEditorSaves) {
  // The comment after the 7 is there on purpose: in each encoding the text must be decoded before
  // comments are cut and lines are split, or the universe would not come out as a plain 7.
  const std::string text = "[sACN]\nuniverse = 7 ; 1 to 63999\npriority=120\n";
  std::string crlf;
  // Both branches build a std::string because the two sides of ?: need a common type; a literal
  // beside a single char would not give the text wanted.
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::pair<const char*, std::string> encodings[] = {
      {"UTF-8", text},
      {"UTF-8, CRLF", crlf},
      {"UTF-8 with its mark", "\xef\xbb\xbf" + text},
      {"UTF-16 LE with its mark (Notepad's Unicode)", Utf16(crlf, false, true)},
      {"UTF-16 BE with its mark", Utf16(text, true, true)},
      {"UTF-16 LE without a mark", Utf16(text, false, false)},
  };
  for (const auto& [name, bytes] : encodings) {
    // Names the encoding in a failure's message, since the checks below are the same for each row.
    SCOPED_TRACE(name);
    const Read read = ReadWith({{"q7341d.ini", bytes}});
    EXPECT_THAT(read.lines, IsEmpty());
    EXPECT_EQ(read.settings.sacn.universe, 7);
    EXPECT_EQ(read.settings.sacn.priority, 120);
  }
  // U+00E9 is the unit e9 00 here and must become the two bytes c3 a9. A decoder that only dropped
  // the zeros would pass each case above, as they are plain ASCII, and fail this one.
  EXPECT_EQ(SettingsText(Utf16("caf\xe9", false, true)), "caf\xc3\xa9") << "not only ASCII";
}

// A stray zero in a UTF-8 file (a bad copy, a tool's slip) is one line that
// complains of its line; the file is not taken for UTF-16, and every other
// line is read.
TEST(StandInSettings, AStrayZeroInAUtf8FileIsOneComplaintAboutItsLine) {
  // The length is given because a constructor that takes only the pointer would stop at the zero,
  // after 23 bytes. The four lines have 7, 13, 15 and 17 bytes, 52 together; whoever edits the
  // text must count again.
  const std::string text("[sACN]\nuniverse = 7\npri\0rity = 120\ninterface = eth0\n", 52);
  const Read read = ReadWith({{"q7341d.ini", text}});
  EXPECT_EQ(read.settings.sacn.universe, 7);
  EXPECT_EQ(read.settings.sacn.adapter, "eth0");
  EXPECT_EQ(read.settings.sacn.priority, 100) << "the broken line is left out";
  // The whole message is compared, so the zero must show up as the four characters \x00. Written
  // raw, it would cut the line short wherever it is handled as a C string.
  EXPECT_THAT(read.lines, ElementsAre("q7341d.ini, line 3: \"pri\\x00rity = 120\" holds a zero "
                                      "byte, which no setting has: the line is left out"));
}

TEST(StandInSettings, CommentsOnTheirOwnLineOrAfterAValue) {
  struct Case {
    const char* line;
    const char* destination;  // taken; empty: refused with one line
  };
  // A comment sign counts at the start of a line or after a blank, be it a space or a tab. In
  // "node;1" it follows a letter, so it stays part of the value, which is then refused as a host
  // name.
  const Case cases[] = {
      {"destination = node-1 ; the dimmer rack", "node-1"},
      {"destination = node-1\t# the dimmer rack", "node-1"},
      {"destination = \"node-1\" ; quoted", "node-1"},
      {"; destination = node-1", ""},
      {"# destination = node-1", ""},
      {"destination = node;1", nullptr},  // no blank before ";": not a comment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // There is no section header, so the key is read as one of sACN's, as keys before the first
    // header are.
    const Read read = ReadWith({{"q7341d.ini", std::string(c.line) + "\n"}});
    // Null means that the value must be refused with one complaint. An empty string means that the
    // line is a comment as a whole: it says nothing and the destination stays at its default.
    if (c.destination == nullptr) {
      EXPECT_THAT(read.lines, ElementsAre(HasSubstr("is not a host name or an IPv4 address")));
    } else {
      EXPECT_THAT(read.lines, IsEmpty());
      EXPECT_EQ(read.settings.sacn.destination, c.destination);
    }
  }
}

TEST(StandInSettings, AWrongValueIsOneLineThatSaysWhyAndKeepsWhatWasThere) {
  struct Case {
    const char* variable;
    const char* value;
    const char* said;  // null: taken
  };
  const Case cases[] = {
      {"Q7341D_SACN_UNIVERSE", "0", "is not a whole number from 1 to 63999; using 5"},
      {"Q7341D_SACN_UNIVERSE", "64000", "is not a whole number from 1 to 63999; using 5"},
      {"Q7341D_SACN_UNIVERSE", "7x", "is not a whole number from 1 to 63999; using 5"},
      {"Q7341D_SACN_PRIORITY", "201", "is not a whole number from 0 to 200; using 100"},
      {"Q7341D_SACN_DESTINATION", "010.000.000.050", "is not an IPv4 address in dotted decimal"},
      {"Q7341D_SACN_DESTINATION", "0x0a.0.0.1", "is not an IPv4 address in dotted decimal"},
      {"Q7341D_SACN_DESTINATION", "10.0.0.256", "is not an IPv4 address in dotted decimal"},
      {"Q7341D_SACN_DESTINATION", "10.0.0.1:5568", "is not a host name or an IPv4 address"},
      {"Q7341D_SACN_DESTINATION", "0.0.0.0", "is no host's address"},
      {"Q7341D_SACN_DESTINATION", "255.255.255.255", "is the broadcast address"},
      {"Q7341D_SACN_DESTINATION", "224.0.0.1", "is a multicast group that no sACN receiver joins"},
      {"Q7341D_SACN_DESTINATION", "239.255.0.9",
       "is the multicast group of universe 9, not of universe 5; sending to universe 5's group"},
      {"Q7341D_SACN_DESTINATION", "239.255.0.5", nullptr},
      {"Q7341D_SACN_DESTINATION", "10.0.0.50", nullptr},
      {"Q7341D_SACN_INTERFACE", "010.000.000.002", "is not an IPv4 address in dotted decimal"},
      {"Q7341D_SACN_INTERFACE", "Ethernet 2", nullptr},
      {"Q7341D_SACN_INTERFACE", "eth\x01", "is not a network adapter's address or name"},
      {"Q7341D_OUTPUT", "dmx", "names \"dmx\", which is not "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // The file sets universe 5, not the default 1, so that "using 5" proves that a refused
    // variable leaves the file's value standing. Priority is not in the file, so its refusal falls
    // back to the default, 100.
    const Read read = ReadWith({{"q7341d.ini", "universe = 5\n"}}, {{c.variable, c.value}});
    // These two hold in each case, taken or refused, because no accepted value in the table
    // touches the universe or the priority.
    EXPECT_EQ(read.settings.sacn.universe, 5);
    EXPECT_EQ(read.settings.sacn.priority, 100);
    if (c.said == nullptr) {
      EXPECT_THAT(read.lines, IsEmpty());
      continue;
    }
    // ASSERT, not EXPECT: the next check reads the first line and must not run when there is none.
    // ElementsAre with a single matcher also demands that there is no second complaint.
    ASSERT_THAT(read.lines, ElementsAre(HasSubstr(c.said)));
    EXPECT_EQ(read.lines[0].find('\n'), std::string::npos) << "one line, whatever the value";
  }
}

TEST(StandInSettings, KeysAndValuesAreShownEscapedAndCutAlikeAndTrimmedEverywhere) {
  const std::string long_key(5000, 'k');
  // Three bad lines in the file and two variables with blanks around their values. The universe is
  // set badly in the file and well in the environment, so one read shows both the complaint about
  // the first and the success of the second.
  const Read read = ReadWith({{"q7341d.ini", long_key + " = 1\n"
                                                        "\x1b[31mred = 1\n"
                                                        "universe = \x1b[31m\n"}},
                             {{"Q7341D_SACN_UNIVERSE", " 7 "}, {"Q7341D_OUTPUT", "sacn\t"}});
  // Stops here unless there are three lines, as each is read by its index below; the lines are
  // printed to show what came instead.
  ASSERT_EQ(read.lines.size(), 3u) << ::testing::PrintToString(read.lines);
  // The key alone has 5000 characters, so a whole line under 200, file name and line number
  // included, is possible only if the key was cut. Its end is marked by "..." before the reason.
  EXPECT_LT(read.lines[0].size(), 200u) << "a long key is cut";
  EXPECT_THAT(read.lines[0], HasSubstr("kkkk...: no such setting"));
  // The escape character must come out as the text \x1b. Sent raw, it would start a colour
  // sequence on a terminal that prints the complaint.
  EXPECT_THAT(read.lines[1], HasSubstr("\\x1b[31mred: no such setting"));
  EXPECT_THAT(read.lines[2], HasSubstr("universe=\"\\x1b[31m\""));
  EXPECT_EQ(read.settings.sacn.universe, 7) << "the environment's value trimmed";
  EXPECT_EQ(read.settings.outputs, std::vector{OutputKind::kSacn});
}

TEST(StandInSettings, AFileSaysWhereAndWhatItDoesNotUnderstandAFewLinesAtMost) {
  Read read = ReadWith({{"C:\\Users\\tech\\q7341d.ini",
                         "universe = 2\n"
                         "colour = red\n"
                         "priority\n"
                         "universe = many\n"}});
  EXPECT_THAT(
      read.lines,
      ElementsAre("C:\\Users\\tech\\q7341d.ini, line 2: colour: no such setting "
                  "(output, universe, priority, destination, interface)",
                  "C:\\Users\\tech\\q7341d.ini, line 3: \"priority\" is not \"key = value\"",
                  "C:\\Users\\tech\\q7341d.ini, line 4: universe=\"many\" is not a whole "
                  "number from 1 to 63999; using 2"));
  EXPECT_EQ(read.settings.sacn.universe, 2);

  std::string wrong;
  // 32000 lines of 9 bytes are 288,000 bytes. The size complaint comes with the flag passed as the
  // third value below, which marks the file as too large.
  for (int i = 0; i < 32000; ++i) wrong += "nonsense\n";
  read = ReadWith({{"big.ini", wrong, true}});
  // One more than the limit, since the closing line that counts the rest comes on top of it.
  // ASSERT guards front() and back(), which must not be called on an empty vector.
  ASSERT_EQ(read.lines.size(), static_cast<std::size_t>(kMostComplaints) + 1);
  EXPECT_THAT(read.lines.front(), HasSubstr("big.ini is larger than 64 KiB"));
  // The count covers the whole text handed over: 64 KiB alone would hold only 7281 such lines.
  EXPECT_EQ(read.lines.back(), "big.ini: and 31996 more lines like these");
}

TEST(StandInSettings, FilesInTurnThenTheEnvironment) {
  // Mixed on purpose: a key with a capital, one line that ends in CRLF among others that end in
  // LF, and an equals sign with no blanks around it. None of these may change what is read.
  const SettingsFile system{"/etc/q7341d/q7341d.ini",
                            "output = sacn\n"
                            "[sACN]\n"
                            "Universe = 7\n"
                            "priority=120\r\n"
                            "interface = 192.168.1.20\n"};
  const SettingsFile user{"user.ini",
                          "# mine\n"
                          "[other]\n"
                          "universe = 9\n"
                          "[sacn]\n"
                          "destination = \"node-1.local\"\n"
                          "universe = 300\n"};
  Read read = ReadWith({system, user});
  EXPECT_THAT(read.lines, ElementsAre("user.ini, line 2: [other] is no section of the stand-in's "
                                      "(" kSections "): its lines are left out"));
  EXPECT_EQ(read.settings.outputs, std::vector{OutputKind::kSacn});
  EXPECT_EQ(read.settings.sacn.universe, 300) << "the later file wins; another section is not ours";
  EXPECT_EQ(read.settings.sacn.priority, 120);
  EXPECT_EQ(read.settings.sacn.destination, "node-1.local");
  EXPECT_EQ(read.settings.sacn.adapter, "192.168.1.20");

  // The environment comes last and wins over both files. The empty priority leaves the 120 from
  // the system file alone; an empty value in a file behaves otherwise and clears what was set
  // before.
  read = ReadWith({system, user}, {{"Q7341D_SACN_UNIVERSE", "63999"},
                                   {"Q7341D_SACN_DESTINATION", "10.0.0.5"},
                                   {"Q7341D_SACN_PRIORITY", ""}});
  EXPECT_EQ(read.settings.sacn.universe, 63999);
  EXPECT_EQ(read.settings.sacn.priority, 120) << "an empty variable counts as unset";
  EXPECT_EQ(DescribeSacn(read.settings.sacn),
            "sACN to 10.0.0.5:5568, universe 63999, priority 120");
}

// Art-Net's own section and variables, each value refused with its reason;
// the output may name several, each once.
TEST(StandInSettings, ArtNetAndSeveralOutputs) {
  // The output key stands before the first header, and "artnet" is written without the hyphen that
  // the section's name has.
  Read read = ReadWith({{"q7341d.ini",
                         "output = sacn, artnet\n"
                         "[Art-Net]\n"
                         "universe = 1:2:3\n"
                         "destination = node-1.local\n"
                         "interface = eth0\n"
                         "broadcast = yes\n"}});
  EXPECT_THAT(read.lines, IsEmpty());
  EXPECT_EQ(read.settings.outputs, (std::vector{OutputKind::kSacn, OutputKind::kArtNet}));
  // The three parts are net, sub-net and universe, packed as 7, 4 and 4 bits: 1:2:3 is 1 * 256 + 2
  // * 16 + 3 = 291.
  EXPECT_EQ(read.settings.artnet.port_address, artnet::PortAddress::Of(1, 2, 3));
  EXPECT_EQ(read.settings.artnet.destination, "node-1.local");
  EXPECT_EQ(read.settings.artnet.adapter, "eth0");
  EXPECT_TRUE(read.settings.artnet.broadcast);
  EXPECT_EQ(read.settings.sacn.universe, 1) << "[Art-Net]'s universe is not sACN's";

  // The same output twice in different case must give one entry, or it would be listed twice.
  // 32767 is the largest Port-Address, 127:15:15, here given as a single number.
  read = ReadWith({}, {{"Q7341D_OUTPUT", "ARTNET, artnet"},
                       {"Q7341D_ARTNET_UNIVERSE", "32767"},
                       {"Q7341D_ARTNET_BROADCAST", "no"}});
  EXPECT_EQ(read.settings.outputs, std::vector{OutputKind::kArtNet}) << "each output once";
  EXPECT_EQ(read.settings.artnet.port_address.value, 32767);
  EXPECT_FALSE(read.settings.artnet.broadcast);

  struct Case {
    const char* variable;
    const char* value;
    const char* said;
  };
  // 32768 is one more than 15 bits hold, and in 1:16:0 the middle part passes its limit of 15. For
  // outputs, one unknown name or a list with nothing but blanks and a comma is enough for a
  // complaint.
  const Case cases[] = {
      {"Q7341D_ARTNET_UNIVERSE", "32768", "is not a Port-Address"},
      {"Q7341D_ARTNET_UNIVERSE", "1:16:0", "is not a Port-Address"},
      {"Q7341D_ARTNET_DESTINATION", "255.255.255.255", "set broadcast = yes"},
      {"Q7341D_ARTNET_DESTINATION", "239.255.0.1", "Art-Net has none"},
      {"Q7341D_ARTNET_DESTINATION", "0.0.0.0", "is no host's address"},
      {"Q7341D_ARTNET_DESTINATION", "10.0.0.256", "is not an IPv4 address in dotted decimal"},
      {"Q7341D_ARTNET_INTERFACE", "eth\x01", "is not a network adapter's address or name"},
      {"Q7341D_ARTNET_BROADCAST", "maybe", "is not yes or no"},
      {"Q7341D_OUTPUT", "sacn, dmx", "names \"dmx\", which is not "},
      {"Q7341D_OUTPUT", " , ", "names no output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    read = ReadWith({}, {{c.variable, c.value}});
    EXPECT_THAT(read.lines, ElementsAre(HasSubstr(c.said)));
    // Compared with a default-made object, not with a list written out here, so the check still
    // holds if the default outputs change.
    EXPECT_EQ(read.settings.outputs, StandInSettings{}.outputs);
    EXPECT_EQ(read.settings.artnet.port_address.value, 0);
    EXPECT_EQ(read.sources, "") << "a refused value has no source to name";
  }
  // Priority is a valid key for sACN, but each section has its own set of keys. The same word
  // under [Art-Net] is unknown, and the complaint names the protocol it was looked up for.
  read = ReadWith({{"a.ini", "[Art-Net]\npriority = 5\n"}});
  EXPECT_THAT(read.lines, ElementsAre(HasSubstr("priority: no such Art-Net setting")));
}

TEST(StandInSettings, AUsbWidgetByItsPortAndKind) {
#if defined(_WIN32)
  // A port's form depends on the system, so each one's good name serves as the bad name on the
  // other.
  const char* const kPort = "COM5";
  const char* const kNotAPort = "/dev/ttyUSB0";
#else
  const char* const kPort = "/dev/serial/by-id/usb-ENTTEC_DMX_USB_PRO_EN1-if00-port0";
  const char* const kNotAPort = "COM5";
#endif
  // 44 is the top of the range for the rate and 12 the bottom for the mark, so the limits
  // themselves are shown to be allowed. "Open" has a capital because the kind is read in any case.
  Read read = ReadWith({{"q7341d.ini", std::string("output = usb, sacn\n[USB]\nport = ") + kPort +
                                           "\nkind = Open\nrate = 44\nbreak = 200\nmark = 12\n"}});
  EXPECT_THAT(read.lines, IsEmpty());
  // Outputs keep the order in which the user names them: USB is first here because the file says
  // so.
  EXPECT_EQ(read.settings.outputs, (std::vector{OutputKind::kUsb, OutputKind::kSacn}));
  EXPECT_EQ(read.settings.usb.port, kPort);
  EXPECT_EQ(read.settings.usb.kind, UsbKind::kOpen);
  EXPECT_EQ(read.settings.usb.rate, 44);
  EXPECT_EQ(read.settings.usb.break_us, 200);
  EXPECT_EQ(read.settings.usb.mark_us, 12);

  // "auto" in the environment must undo the port that the file sets, not merely count as no value.
  // An empty port is how the settings express "search for one".
  read = ReadWith({{"q7341d.ini", std::string("[usb]\nport = ") + kPort + "\n"}},
                  {{"Q7341D_USB_PORT", "auto"}, {"Q7341D_USB_KIND", "pro"}});
  EXPECT_EQ(read.settings.usb.port, "") << "the first widget found";
  EXPECT_EQ(read.settings.usb.kind, UsbKind::kPro);

  struct Case {
    const char* key;
    const char* value;
    const char* said;
  };
  // Each number misses its range by one: 45 above 44, 91 below 92, and 11 below 12.
  const Case cases[] = {
      {"port", kNotAPort, "is not a serial port"},
      {"kind", "dmx", "is not auto, pro or open"},
      {"rate", "45", "is not a whole number from 1 to 44"},
      {"break", "91", "is not a whole number from 92 to 1000"},
      {"mark", "11", "is not a whole number from 12 to 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    read = ReadWith({{"a.ini", std::string("[USB]\n") + c.key + " = " + c.value + "\n"}});
    EXPECT_THAT(read.lines, ElementsAre(HasSubstr(c.said)));
    // Neither the port nor the rate moves in any of these cases, the ones about other keys
    // included; 30 is the default rate.
    EXPECT_EQ(read.settings.usb.port, "");
    EXPECT_EQ(read.settings.usb.rate, 30);
  }
}

// Every section by the same rules: its name in any case, with or without
// its hyphen; a section or key that is not ours named once with its file
// and line; "none" and "all" for every adapter; an empty value in a later
// file takes back what an earlier one set, and the line says so; a
// complaint judged once everything is read names where the value came from.
TEST(StandInSettings, EverySectionByTheSameRules) {
  for (const char* header : {"[Art-Net]", "[ArtNet]", "[artnet]", "[ ART-NET ]"}) {
    SCOPED_TRACE(header);
    const Read read = ReadWith({{"a.ini", std::string(header) + "\nuniverse = 7\n"}});
    EXPECT_THAT(read.lines, IsEmpty());
    EXPECT_EQ(read.settings.artnet.port_address.value, 7);
  }
  // The hyphen is ignored wherever it stands, so even [s-ACN] is taken. Universe 8 is not the
  // default, which proves that the section was entered and not skipped.
  for (const char* header : {"[sACN]", "[sacn]", "[SACN]", "[s-ACN]"}) {
    SCOPED_TRACE(header);
    EXPECT_EQ(
        ReadWith({{"a.ini", std::string(header) + "\nuniverse = 8\n"}}).settings.sacn.universe, 8);
  }
  Read read = ReadWith({{"a.ini",
                         "[Lights]\ncolour = red\nsize = 3\n"
                         "[Art-Net]\ncolour = blue\n"}});
  EXPECT_THAT(read.lines,
              ElementsAre("a.ini, line 1: [Lights] is no section of the stand-in's (" kSections
                          "): its lines are left out",
                          "a.ini, line 5: colour: no such Art-Net setting (universe, destination, "
                          "interface, broadcast)"));

  for (const char* every : {"none", "all", "NONE"}) {
    SCOPED_TRACE(every);
    // The first file sets an adapter in both sections, so the empty adapter at the end can only
    // come from the second file's word and not from the default.
    read = ReadWith({{"etc.ini", "interface = eth0\n[Art-Net]\ninterface = eth0\n"},
                     {"user.ini", std::string("interface = ") + every +
                                      "\n[Art-Net]\ninterface = " + every + "\n"}});
    EXPECT_THAT(read.lines, IsEmpty());
    EXPECT_EQ(read.settings.sacn.adapter, "") << "every adapter";
    EXPECT_EQ(read.settings.artnet.adapter, "");
    // The source is still named although the stored adapter is empty, and the word is shown as the
    // user typed it, capitals included.
    EXPECT_THAT(read.sources,
                HasSubstr(std::string("Art-Net interface ") + every + " (from user.ini, line 3)"));
  }

  read = ReadWith({{"/etc/q7341d/q7341d.ini",
                    "output = sacn, artnet\ndestination = 10.0.0.9\n[Art-Net]\nbroadcast = yes\n"},
                   {"user.ini", "destination =\n[Art-Net]\nbroadcast =\n"}});
  EXPECT_THAT(read.lines, IsEmpty());
  EXPECT_EQ(read.settings.sacn.destination, "") << "cleared: multicast again";
  EXPECT_FALSE(read.settings.artnet.broadcast);
  EXPECT_EQ(read.sources,
            "settings: output sacn, artnet (from /etc/q7341d/q7341d.ini, line 1), sACN "
            "destination cleared (from user.ini, line 1), Art-Net broadcast cleared (from "
            "user.ini, line 3)");

  read = ReadWith({{"user.ini", "universe = 2\ndestination = 239.255.0.5\n"}});
  EXPECT_THAT(read.lines,
              ElementsAre(HasSubstr("user.ini, line 2: destination 239.255.0.5 is the "
                                    "multicast group of universe 5, not of universe 2")));
}

// A user who edits one file and sees another's value can find out why:
// one line names each value that is not a default with its file and line,
// or its variable.
TEST(StandInSettings, EachValueSaysWhereItCameFrom) {
  // Both files set the universe. The 5 from here must not show up among the sources, as the second
  // file's 9 replaces it, but the priority, set only here, must.
  const SettingsFile beside{"C:\\Program Files\\Q7341\\q7341d.ini",
                            "[sACN]\nuniverse = 5\npriority = 120\n"};
  const SettingsFile user{"C:\\Users\\tech\\AppData\\Roaming\\q7341d\\q7341d.ini",
                          "[sACN]\nuniverse = 9\n"};
  Read read = ReadWith({beside, user}, {{"Q7341D_SACN_INTERFACE", "b\xc3\xbcro"}});
  EXPECT_THAT(read.lines, IsEmpty());
  // The entries follow the order in which the standing values were read, first file to
  // environment, and not a fixed order of keys: the priority comes before the universe here. The
  // adapter's ü is valid UTF-8 and is shown unescaped.
  EXPECT_EQ(read.sources,
            "settings: sACN priority 120 (from C:\\Program Files\\Q7341\\q7341d.ini, line 3), "
            "sACN universe 9 (from C:\\Users\\tech\\AppData\\Roaming\\q7341d\\q7341d.ini, line 2), "
            "sACN interface b\xc3\xbcro (from Q7341D_SACN_INTERFACE)");
  EXPECT_EQ(ReadWith({}).sources, "") << "all defaults: nothing to name";
  // A value refused later goes back to where it was: no source is named.
  read = ReadWith({{"a.ini", "destination = 239.255.0.9\n"}});
  EXPECT_EQ(read.sources, "");
}

// A file that is there but cannot be read is one line with its path and
// the system's reason, never skipped without a word; the others are read.
TEST(StandInSettings, AFileThatCannotBeReadSaysWhy) {
  // The empty text and the reason in the last field are how a failed read is passed on. The reader
  // must go by the reason, for empty text alone would look like an empty file, about which there
  // is nothing to say.
  const SettingsFile locked{"C:\\q7341d.ini", "", false,
                            "another program holds it open without sharing"};
  const Read read = ReadWith({locked, {"user.ini", "universe = 9\n"}});
  EXPECT_THAT(read.lines, ElementsAre("C:\\q7341d.ini was not read: another program holds it "
                                      "open without sharing"));
  EXPECT_EQ(read.settings.sacn.universe, 9);
}

// Sets (or, with null, unsets) a variable of this process; the value
// before comes back when it ends.
class Variable {
 public:
  Variable(const char* name, const char* value) : m_name(name) {
    // The old value is copied before Set runs, because the pointer from getenv may no longer be
    // valid once the variable changes.
    if (const char* before = std::getenv(name)) m_before = before;
    Set(value);
  }
  // A copy would restore the same variable a second time, at a moment nobody chose.
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;
  // A variable that did not exist is removed again and not left behind empty, as code that reads
  // it may tell the two apart.
  ~Variable() { Set(m_before ? m_before->c_str() : nullptr); }

 private:
  void Set(const char* value) {
#if defined(_WIN32)
    // With an empty value _putenv_s removes the variable, so on Windows null and "" have the same
    // effect.
    _putenv_s(m_name.c_str(), value != nullptr ? value : "");
#else
    if (value != nullptr) {
      // The 1 tells setenv to replace a value that is already there; with 0 it would leave the old
      // one and still report success.
      setenv(m_name.c_str(), value, 1);
    } else {
      unsetenv(m_name.c_str());
    }
#endif
  }
  std::string m_name;
  // Empty when the variable was not set before, which an empty string could not express.
  std::optional<std::string> m_before;
};

// The user's settings file, where the system puts it: read when it is a
// file, one error with its path when a folder stands in its place or its
// folder cannot be known; never skipped without a word.
TEST(StandInSettings, TheUsersFileIsReadOrSaysWhyNot) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) /
      ("q7341-user-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  const std::filesystem::path file = folder / "q7341d" / "q7341d.ini";
  // Makes only the folders above the file. The file itself appears in the steps below, each of
  // which puts something else in its place.
  std::filesystem::create_directories(file.parent_path());
#if defined(_WIN32)
  const char* const kUserVariable = "APPDATA";
  // Written out as text because it is compared with the path in the result, character by
  // character, and so must have the system's own separator.
  const std::string shown = folder.string() + "\\q7341d\\q7341d.ini";
#else
  const char* const kUserVariable = "XDG_CONFIG_HOME";
  const std::string shown = folder.string() + "/q7341d/q7341d.ini";
#endif
  // The user's file among those read: by its path, or, with no folder to
  // put it in, by the name that says where it would be.
  const auto user_file = [&](const std::vector<SettingsFile>& files) {
    // The list may also hold files that this machine really has in other places, so the test picks
    // out the one it made and ignores the rest.
    for (const SettingsFile& f : files) {
      if (f.path == shown || f.path.starts_with("%APPDATA%") || f.path.starts_with("~/")) {
        // Both returns must have the same type, or the lambda's type could not be deduced; that is
        // why the empty result below names its type in full.
        return std::optional(f);
      }
    }
    return std::optional<SettingsFile>();
  };
  {
    // Must come before ReadSettingsFiles, which finds the user's folder through this variable. The
    // block ends its life, so the next block starts with the old value back.
    const Variable user(kUserVariable, folder.string().c_str());
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next line reads it.
    std::ofstream(file, std::ios::binary) << "universe = 9\n";
    auto read = user_file(ReadSettingsFiles());
    ASSERT_TRUE(read) << "the user's file was not read";
    EXPECT_EQ(read->error, "");
    EXPECT_EQ(read->bytes, "universe = 9\n");

    // The file has to go first, as a folder cannot be made under a name that a file still holds.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    read = user_file(ReadSettingsFiles());
    ASSERT_TRUE(read) << "a folder in the file's place was left out without a word";
    EXPECT_EQ(read->error, "it is a folder, not a file");

    std::filesystem::remove(file);
    // A missing file gives no entry at all, while one that is present but unreadable gives an
    // entry with an error. Having no settings file is normal and must not cause a complaint.
    EXPECT_FALSE(user_file(ReadSettingsFiles())) << "a file that is not there says nothing";
  }
  {
    const Variable user(kUserVariable, nullptr);
    // HOME goes too, because without XDG_CONFIG_HOME the usual place is below the home folder and
    // a path could still be found.
    const Variable home("HOME", nullptr);
    const auto read = user_file(ReadSettingsFiles());
    ASSERT_TRUE(read) << "no folder for the user's file, and not a word";
    EXPECT_THAT(read->error, HasSubstr(" set, so there is no such folder"));
  }
  std::filesystem::remove_all(folder);
}

// Whatever bytes a value holds, every line is valid UTF-8: a byte of
// another encoding is written as an escape, UTF-8 stays as it is.
TEST(StandInSettings, LinesAreValidUtf8WhateverAValueHolds) {
  // The word is split after \xa4 because a hex escape takes in each hex digit that follows:
  // "\xa4cn" would read the c as part of the number. The "ro" after \xfc needs no split, as r is
  // not a hex digit.
  const Read read = ReadWith({}, {{"Q7341D_SACN_INTERFACE", "b\xfcro\x01"},
                                  {"Q7341D_OUTPUT",
                                   "s\xc3\xa4"
                                   "cn"}});
  EXPECT_THAT(read.lines,
              ElementsAre(HasSubstr("output=\"s\xc3\xa4"
                                    "cn\""),
                          HasSubstr("interface=\"b\\xfcro\\x01\" is not a network adapter")));
  // The lone fc starts no valid sequence and is escaped. The bytes ed a0 80 would decode to
  // U+D800, half of a surrogate pair, which UTF-8 does not allow, so all three are escaped. The
  // four bytes at the end are one valid character and stay.
  EXPECT_EQ(ValidUtf8("caf\xc3\xa9 b\xfcro \xed\xa0\x80 \xf0\x9f\x8e\x9b"),
            "caf\xc3\xa9 b\\xfcro \\xed\\xa0\\x80 \xf0\x9f\x8e\x9b")
      << "a surrogate's encoding is not UTF-8 either";
}

// The settings files that the guides, the README, the manual page and the
// stand-in's note show work when copied, as written.
TEST(StandInSettings, TheDocumentsExamplesAreReadAsWritten) {
  // A path throughout, never a narrow string: on Windows that would lose
  // any letter of the clone's folder outside the code page.
  const std::filesystem::path source =
      (q7341::testing::ProgramFolder() / Q7341_SOURCE_DIR).lexically_normal();
  // Those that show settings must show at least one example.
  std::vector<std::pair<std::filesystem::path, bool>> documents = {
      {"README.md", false},
      {"packaging/windows/standin-README.txt", true},
      {"packaging/linux/q7341-demo.1.in", true}};
  // Goes through the folder instead of a list, so a new guide is checked without a change here.
  // Only the four named below must have an example; in the others it is optional.
  for (const auto& guide : std::filesystem::directory_iterator(source / "docs")) {
    if (guide.path().extension() == ".md") {
      const std::string name = guide.path().filename().string();
      documents.emplace_back(std::filesystem::path("docs") / name,
                             name == "settings.md" || name == "sacn.md" || name == "artnet.md" ||
                                 name == "usb.md");
    }
  }
  for (const auto& [document, has_examples] : documents) {
    SCOPED_TRACE(document.string());
    std::ifstream in(source / document);
    ASSERT_TRUE(in) << "cannot read it";
    // Markdown's ```ini blocks; in the text file, the indented lines from
    // an indented [sACN] or [Art-Net] on.
    std::vector<std::string> examples;
    // Where the scan stands between lines. kMarkdown also serves the manual page, whose .EX and
    // .EE enclose an example as the fences do; kIndented has no closing mark and ends by its
    // indentation.
    enum class Inside { kNo, kMarkdown, kIndented } inside = Inside::kNo;
    for (std::string line; std::getline(in, line);) {
      // Opening lines are matched whole, so a fence with another language or a trailing blank does
      // not start an example. They count only outside one: an indented [USB] further down in a
      // block joins the running example.
      if (inside == Inside::kNo &&
          (line == "```ini" || line == ".EX" || line == "    [sACN]" || line == "    [Art-Net]" ||
           line == "    [USB]")) {
        inside = line == "```ini" || line == ".EX" ? Inside::kMarkdown : Inside::kIndented;
        // A fence or .EX is not part of the example, so the text starts empty. An indented header
        // is the first line of the settings themselves and is kept, without its four blanks.
        examples.emplace_back(inside == Inside::kMarkdown ? "" : line.substr(4) + "\n");
      } else if ((inside == Inside::kMarkdown && (line == "```" || line == ".EE")) ||
                 (inside == Inside::kIndented && line.rfind("    ", 0) != 0)) {
        // The closing line is dropped. For an indented block that is the first line without four
        // leading blanks, an empty line included.
        inside = Inside::kNo;
      } else if (inside != Inside::kNo) {
        // back() always has an element here, since the state leaves kNo only together with a new
        // example. One still open when the document ends is kept as well.
        examples.back() += (inside == Inside::kIndented ? line.substr(4) : line) + "\n";
      }
    }
    if (has_examples) {
      EXPECT_FALSE(examples.empty()) << "no example found";
    }
    for (const std::string& example : examples) {
      SCOPED_TRACE(example);
      const Read read = ReadWith({{"example", example}});
      EXPECT_THAT(read.lines, IsEmpty()) << "the example is read as written";
      // An example whose lines are all commented out, or that sets nothing, would read without
      // complaint. The sources line is empty then, which is how this check finds it.
      EXPECT_NE(read.sources, "") << "the example changes something";
      // It works as copied on any PC: no adapter, address or node that the
      // reader's PC may not have.
      EXPECT_EQ(read.settings.sacn.adapter, "");
      EXPECT_EQ(read.settings.artnet.adapter, "");
      EXPECT_EQ(read.settings.sacn.destination, "");
      EXPECT_EQ(read.settings.artnet.destination, "");
      EXPECT_EQ(read.settings.usb.port, "");
    }
  }
}

}  // namespace
}  // namespace q7341d
