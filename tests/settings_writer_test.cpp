// The settings file as the window changes it: the changed keys in place,
// every other line, comment and section as the user left them, and the
// file whole or not at all.

#include "settings/settings_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings_reader.h"
#include "stand_in_settings.h"

namespace q7341d {
namespace {

// Builds an edit for the sACN section. The first name is the one written if a header must be
// added; the list holds the names it is found under, in lower case and without hyphens. The empty
// name stands for the lines before the first header, which count as sACN's too. No value means
// that the key is taken out.
SettingEdit Sacn(const char* key, std::optional<std::string> value) {
  return {"sACN", {"", "sacn"}, key, std::move(value)};
}
// Has no empty name in its list: a key before the first header would be read as sACN's, so this
// section must always have its header.
SettingEdit ArtNet(const char* key, std::optional<std::string> value) {
  return {"Art-Net", {"artnet"}, key, std::move(value)};
}
// The output key has no section, so it must stay above the first header. It takes a plain string,
// as these tests never remove it.
SettingEdit Output(std::string value) { return {"", {""}, "output", std::move(value)}; }

TEST(EditSettingsText, ChangesOnlyTheKeysAndKeepsEveryOtherLine) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<SettingEdit> edits;
    const char* edited;
  };
  // Each row gives a text, the edits and the exact text expected. Where a key occurs twice, only
  // the later line changes, because it is the one that wins on reading; changing the first would
  // have no effect. " Wi-Fi ; 2" needs quotes because its first blank would be trimmed and the "
  // ;" would start a comment. A new line takes the file's own line end, so CRLF stays CRLF.
  const Case cases[] = {
      {"in place, with its comment",
       "; my rig\n[sACN]\nuniverse = 5 ; the stage\n",
       {Sacn("universe", "7")},
       "; my rig\n[sACN]\nuniverse = 7 ; the stage\n"},
      {"a section's name as the user wrote it",
       "[ ArtNet ]\n  Universe=0:0:1\n",
       {ArtNet("universe", "0:0:2")},
       "[ ArtNet ]\n  Universe=0:0:2\n"},
      {"added at the end of its section",
       "[sACN]\npriority = 120\n\n[Art-Net]\nuniverse = 1\n",
       {Sacn("universe", "9")},
       "[sACN]\npriority = 120\nuniverse = 9\n\n[Art-Net]\nuniverse = 1\n"},
      {"a new section at the end",
       "output = sacn\n",
       {ArtNet("destination", "10.0.0.7")},
       "output = sacn\n\n[Art-Net]\ndestination = 10.0.0.7\n"},
      {"output before the first section",
       "# lights\n[sACN]\nuniverse = 2\n",
       {Output("artnet")},
       "# lights\noutput = artnet\n[sACN]\nuniverse = 2\n"},
      {"output in an empty file", "", {Output("sacn, artnet")}, "output = sacn, artnet\n"},
      {"taken out",
       "[sACN]\ndestination = x\nuniverse=3\n",
       {Sacn("destination", std::nullopt)},
       "[sACN]\nuniverse=3\n"},
      {"the line that wins",
       "[sACN]\nuniverse = 1\n[sacn]\nuniverse = 2\n",
       {Sacn("universe", "4")},
       "[sACN]\nuniverse = 1\n[sacn]\nuniverse = 4\n"},
      {"sACN's keys before any section",
       "universe = 3\n",
       {Sacn("universe", "4")},
       "universe = 4\n"},
      {"Windows' line ends",
       "[sACN]\r\nuniverse = 1\r\n",
       {Sacn("priority", "150")},
       "[sACN]\r\nuniverse = 1\r\npriority = 150\r\n"},
      {"a quoted value, and one that must be",
       "[sACN]\ninterface = \"Ethernet 2\" ; wired\n",
       {Sacn("interface", " Wi-Fi ; 2")},
       "[sACN]\ninterface = \" Wi-Fi ; 2\" ; wired\n"},
      {"a value where there was none",
       "[sACN]\npriority =\n",
       {Sacn("priority", "90")},
       "[sACN]\npriority = 90\n"},
      {"other programs' sections",
       "[Lights]\nuniverse = 9\n[sACN]\n",
       {Sacn("universe", "5")},
       "[Lights]\nuniverse = 9\n[sACN]\nuniverse = 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> edited = EditSettingsText(c.text, c.edits);
    // ASSERT, as the optional is dereferenced next and is empty when the edit was refused.
    ASSERT_TRUE(edited);
    EXPECT_EQ(*edited, c.edited);
  }
  // Written as it is, the value's second line would open an Art-Net section and put later keys
  // under it. The whole edit is refused and no text comes back.
  EXPECT_FALSE(EditSettingsText("", {Sacn("destination", "a\n[Art-Net]")}))
      << "a value never makes a line of its own";
}

// What the window writes, the stand-in reads back as meant.
TEST(EditSettingsText, WhatIsWrittenIsReadBack) {
  // Ends with a section header that has no keys yet, so the Art-Net edits must fill the section
  // that is there and not add a second one.
  const std::string before =
      "; the rig\noutput = sacn\n[sACN]\nuniverse = 5 ; stage\npriority = 90\n[Art-Net]\n";
  const std::optional<std::string> after = EditSettingsText(
      before, {Output("sacn, artnet"), Sacn("universe", "12"), ArtNet("broadcast", "yes"),
               ArtNet("interface", " lan 0"), Sacn("priority", std::nullopt)});
  ASSERT_TRUE(after);
  std::vector<std::string> complaints;
  // The lookup finds nothing, so a variable on the machine cannot replace what was just written,
  // and each value checked below comes from the edited text.
  const StandInSettings read = ReadStandInSettings(
      {{"q7341d.ini", *after}}, [](const char*) -> const char* { return nullptr; },
      [&](std::string_view line) {
        if (!line.starts_with("settings: ")) complaints.emplace_back(line);
      });
  EXPECT_THAT(complaints, ::testing::IsEmpty());
  EXPECT_EQ(read.outputs, (std::vector<OutputKind>{OutputKind::kSacn, OutputKind::kArtNet}));
  EXPECT_EQ(read.sacn.universe, 12);
  // The line with 90 was taken out, so this is the default. A key left behind with the old value
  // would show up here.
  EXPECT_EQ(read.sacn.priority, 100);
  EXPECT_TRUE(read.artnet.broadcast);
  // The leading blank survives only if the writer put quotes around the value, since the reader
  // trims bare ones.
  EXPECT_EQ(read.artnet.adapter, " lan 0");
  EXPECT_THAT(*after, ::testing::StartsWith("; the rig\n")) << "the comment stays";
}

TEST(SettingsEncoding, AFileIsWrittenInTheEncodingItWasRead) {
  // The last character lies above U+FFFF, so in UTF-16 it needs a surrogate pair: U+1F39B becomes
  // D83C DF9B. Code that handles one unit at a time would get the ü right and this one wrong.
  const std::string text = "[sACN]\nuniverse = 7 ; B\xc3\xbchne \xf0\x9f\x8e\x9b\n";
  for (const SettingsEncoding encoding : {SettingsEncoding::kUtf8, SettingsEncoding::kUtf8WithMark,
                                          SettingsEncoding::kUtf16Le, SettingsEncoding::kUtf16Be}) {
    const std::string bytes = Encoded(text, encoding);
    // The encoding must be recognised from the bytes alone, as nothing else about it is kept with
    // the file.
    EXPECT_EQ(EncodingOf(bytes), encoding);
    EXPECT_EQ(SettingsText(bytes), text);
  }
}

#if !defined(_WIN32)
// Gives each test a folder of its own, named after the process so that two runs at once do not
// meet.
class WriteSettingsFileTest : public ::testing::Test {
 protected:
  WriteSettingsFileTest() {
    m_folder = std::filesystem::temp_directory_path() /
               ("q7341-settings-writer-" + std::to_string(::getpid()));
    // Clears what a run that broke off may have left under the same process number. The folder is
    // not made again here: making it is part of what the test asks of WriteSettingsFile.
    std::filesystem::remove_all(m_folder);
  }
  ~WriteSettingsFileTest() override { std::filesystem::remove_all(m_folder); }
  // Binary mode and a plain copy of the buffer, so the comparison sees the bytes just as they are
  // on disk.
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path m_folder;
};

TEST_F(WriteSettingsFileTest, WholeOrNotAtAll) {
  // Its folder is made.
  const std::filesystem::path file = m_folder / "config" / "q7341d" / "q7341d.ini";
  // An empty string means success; otherwise the result is the reason for the failure. Three
  // levels of folders are missing at this point.
  EXPECT_EQ(WriteSettingsFile(file.string(), "universe = 1\n"), "");
  EXPECT_EQ(Read(file), "universe = 1\n");
  // It keeps its permissions, and a link to it stays a link.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::filesystem::path link = m_folder / "link.ini";
  std::filesystem::create_symlink(file, link);
  // The file had been cut down to reading and writing by its owner. Writing through the link must
  // change the file it points to: putting a new file under the link's own name would pass a check
  // on its contents but leave the real file at "universe = 1".
  EXPECT_EQ(WriteSettingsFile(link.string(), "universe = 2\n"), "");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Read(file), "universe = 2\n");
  // status() follows links and reports the file itself, and the mask keeps only the permission
  // bits. A new file put in the old one's place would have the process's default permissions
  // unless they were carried over.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A folder in the file's place: nothing written, nothing left beside it.
  const std::filesystem::path folder = m_folder / "folder.ini";
  // The folder has something in it, so it cannot be removed or replaced as an empty one could.
  std::filesystem::create_directories(folder / "inside");
  EXPECT_NE(WriteSettingsFile(folder.string(), "universe = 3\n"), "");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_folder))
    ++entries;
  // Counts the top folder only. A fourth entry would be a helper file that the failed write left
  // beside its target.
  EXPECT_EQ(entries, 3u) << "config, link.ini, folder.ini";
}
#endif

}  // namespace
}  // namespace q7341d

namespace q7341d {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Plays the window's part against a real file: a test writes the user's file, sends changes as
// text and reads back what is on disk. The variables are a map here, so the real environment has
// no say.
class SettingsFromTheWindow : public ::testing::Test {
 protected:
  SettingsFromTheWindow()
      : m_folder(std::filesystem::temp_directory_path() /
                 ("q7341-window-settings-" + std::to_string(::getpid()))),
        m_user((m_folder / "q7341d.ini").string()) {
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
  }
  ~SettingsFromTheWindow() override { std::filesystem::remove_all(m_folder); }

  void WriteUser(const std::string& text) { std::ofstream(m_user, std::ios::binary) << text; }
  std::string UserText() const {
    std::ifstream in(m_user, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The files as the stand-in reads them: an earlier one, then the user's.
  std::vector<SettingsFile> Files(const std::string& earlier = "") const {
    std::vector<SettingsFile> files;
    if (!earlier.empty()) files.push_back({"/etc/q7341d/q7341d.ini", earlier});
    if (std::filesystem::exists(m_user)) files.push_back({m_user, UserText()});
    return files;
  }
  // Reads the file anew on each call, so a second change in the same test starts from what the
  // first one wrote.
  SettingsChange Change(const std::string& changes, const std::string& earlier = "") {
    return ChangeSettingsFile(changes, Files(earlier), Lookup(), m_user);
  }
  std::function<const char*(const char*)> Lookup() const {
    // The pointer points into m_environment, so it is good only while that entry is unchanged. The
    // lambda holds this and must not outlive the fixture.
    return [this](const char* name) -> const char* {
      const auto found = m_environment.find(name);
      return found == m_environment.end() ? nullptr : found->second.c_str();
    };
  }

  std::filesystem::path m_folder;
  std::string m_user;
  std::map<std::string, std::string> m_environment;
};

// The window shows every setting with its value, where it came from, and
// whether a variable sets it; the adapters as choices.
TEST_F(SettingsFromTheWindow, TheFormNamesEachValueAndItsSource) {
  // The broadcast is set by a variable alone, so the form must fill two columns with the
  // variable's name: where the value came from and which variable holds it fixed. The universe
  // comes from the file and has the second of these empty.
  WriteUser("[sACN]\nuniverse = 9\n");
  m_environment["Q7341D_ARTNET_BROADCAST"] = "yes";
  const std::string form = DescribeSettingsForm(Files(), Lookup(), m_user);
  EXPECT_THAT(form, ::testing::StartsWith("q7341d settings 1\nfile\t" + m_user + "\n"));
  EXPECT_THAT(form, HasSubstr("\nfield\tsacn.universe\tnumber\tUniverse\t9\t" + m_user +
                              ", line 2\t\t1 to 63999\n"));
  EXPECT_THAT(form, HasSubstr("\nfield\tartnet.broadcast\tyesno\tBroadcast\tyes\t"
                              "Q7341D_ARTNET_BROADCAST\tQ7341D_ARTNET_BROADCAST\t"));
  EXPECT_THAT(form, HasSubstr("\nfield\toutput\toutputs\tOutputs\t"));
  EXPECT_THAT(form, HasSubstr("\nchoice\tsacn\tsACN (E1.31), to the network\n"));
  EXPECT_THAT(form, HasSubstr("\nfield\tsacn.interface\tchoice\tNetwork\t\t\t\t"));
  // The choice with an empty value is the default adapter, and matches the empty value in the
  // field's own line above.
  EXPECT_THAT(form, HasSubstr("\nchoice\t\tevery network\n"));
}

TEST_F(SettingsFromTheWindow, ATakenChangeIsWrittenKeepingEverythingElse) {
  WriteUser(
      "; my rig, by hand\noutput = sacn\n[sACN]\nuniverse = 9 ; the stage\n\n[Lights]\nx = 1\n");
  // One change per line, a name and a value with a tab between. The plain 3 for Art-Net is written
  // as 0:0:3, so the file gets the three-part form whatever the window sent. [Art-Net] is new and
  // goes to the end, after another program's section.
  const SettingsChange change = Change("output\tartnet\nartnet.universe\t3\nsacn.universe\t10\n");
  EXPECT_THAT(change.refused, IsEmpty());
  EXPECT_EQ(change.failed, "");
  EXPECT_EQ(UserText(),
            "; my rig, by hand\noutput = artnet\n[sACN]\nuniverse = 10 ; the stage\n\n[Lights]\n"
            "x = 1\n\n[Art-Net]\nuniverse = 0:0:3\n");
}

// A value refused by the stand-in's own rules comes back with its words,
// and nothing is written, not even the values that were right.
TEST_F(SettingsFromTheWindow, ARefusedValueWritesNothing) {
  WriteUser("[sACN]\nuniverse = 9\n");
  m_environment["Q7341D_SACN_PRIORITY"] = "150";
  // Five changes, of which only the address is right. It gets no entry among the refused, yet it
  // must not reach the file either. The priority of 90 is a good number, but the variable would
  // override it, so it is refused with the variable's name.
  const SettingsChange change = Change(
      "sacn.universe\t70000\noutput\tdmx\nsacn.priority\t90\nartnet.destination\t10.0.0.7\n"
      "no.such\t1\n");
  ASSERT_EQ(change.refused.size(), 4u);
  // The same words as in the reader's complaint, but without the "using" part, since here nothing
  // is used in its place. The refusals come in the order of the changes.
  EXPECT_EQ(change.refused[0], (std::pair<std::string, std::string>(
                                   "sacn.universe", "is not a whole number from 1 to 63999")));
  EXPECT_EQ(change.refused[1].first, "output");
  EXPECT_THAT(change.refused[1].second, HasSubstr("names \"dmx\", which is not"));
  EXPECT_EQ(change.refused[2].first, "sacn.priority");
  EXPECT_THAT(change.refused[2].second, HasSubstr("is set by Q7341D_SACN_PRIORITY"));
  EXPECT_EQ(change.refused[3].first, "no.such");
  EXPECT_EQ(UserText(), "[sACN]\nuniverse = 9\n");
  // One with every value in place: another universe's group.
  const SettingsChange group = Change("sacn.destination\t239.255.0.7\n");
  ASSERT_EQ(group.refused.size(), 1u);
  EXPECT_EQ(group.refused[0].first, "sacn.destination");
  EXPECT_THAT(group.refused[0].second, HasSubstr("multicast group of universe 7"));
  EXPECT_EQ(UserText(), "[sACN]\nuniverse = 9\n");
}

// Back to the default: the user's line goes; where an earlier file sets
// the value, an empty one clears it.
TEST_F(SettingsFromTheWindow, BackToTheDefault) {
  WriteUser("[sACN]\nuniverse = 9\npriority = 120\n");
  // Two ways back to the default: an empty value, and the default itself written out. Both take
  // the line away, and the header stays although nothing is left under it.
  EXPECT_THAT(Change("sacn.universe\t\nsacn.priority\t100\n").refused, IsEmpty());
  EXPECT_EQ(UserText(), "[sACN]\n");
  // Here 1 must be written although it is the default, because without the line the earlier file's
  // 4 would apply.
  EXPECT_THAT(Change("sacn.universe\t1\n", "[sACN]\nuniverse = 4\n").refused, IsEmpty());
  EXPECT_EQ(UserText(), "[sACN]\nuniverse = 1\n") << "the earlier file's 4 is not the default";
  // Taking the line out would bring the 4 back as well, so the key is kept with no value, which
  // the reader takes as clearing what was set before.
  EXPECT_THAT(Change("sacn.universe\t\n", "[sACN]\nuniverse = 4\n").refused, IsEmpty());
  EXPECT_EQ(UserText(), "[sACN]\nuniverse =\n");
}

TEST_F(SettingsFromTheWindow, AFileThatIsNotThereIsMadeAndOneThatCannotBeReadIsLeftAlone) {
  // The file does not exist yet, so the list of files is empty and the text starts from nothing;
  // the header is written with the key.
  EXPECT_THAT(Change("sacn.universe\t5\n").refused, IsEmpty());
  EXPECT_EQ(UserText(), "[sACN]\nuniverse = 5\n");
  // The file on disk can still be read; only this copy of the list says otherwise. back() is the
  // user's file, which the change above has just made.
  std::vector<SettingsFile> held = Files();
  held.back().bytes.clear();
  held.back().error = "another program holds it open without sharing";
  const SettingsChange change = ChangeSettingsFile("sacn.universe\t6\n", held, Lookup(), m_user);
  // Reported as a failure, not as a refused value, since the value 6 is fine. Writing on from the
  // empty bytes would have replaced the user's whole file with one key.
  EXPECT_THAT(change.failed, HasSubstr("cannot be read: another program holds it open"));
  EXPECT_EQ(UserText(), "[sACN]\nuniverse = 5\n");
}

}  // namespace
}  // namespace q7341d
