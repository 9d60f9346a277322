// What both windows share, with a fake window and a recording driver.

#include "ui/panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_strip_view.h"
#include "recording_driver.h"
#include "ui/elide.h"
#include "ui/label_font.h"
#include "ui/layout.h"
#include "ui/settings_form.h"
#include "ui/status_line.h"

namespace q7341 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Plays the window. It keeps posted work instead of running it, so a test can look at the state
// between the event and the work that follows it.
class FakeHost final : public PanelHost {
 public:
  void PostAfterEvent(std::function<void()> work) override { posted.push_back(std::move(work)); }
  void ShowNotice(const std::string& text) override { notices.push_back(text); }
  // The at() call throws on an index past the last strip. A negative index becomes a huge unsigned
  // number in the cast and throws too, so a wrong index fails the test instead of writing
  // elsewhere.
  void SetFaderName(Index index, const std::string& name) override {
    names.at(static_cast<std::size_t>(index)) = name;
  }
  void RunPosted() {
    // The queue is emptied before the work runs. Work that posts more work then adds to a fresh
    // vector, not to the one being walked, and the new work waits for the next call.
    for (auto& work : std::exchange(posted, {})) work();
  }

  std::vector<std::function<void()>> posted;
  std::vector<std::string> notices;
  std::array<std::string, kStripCount> names;
};

class PanelTest : public ::testing::Test {
 protected:
  testing::FakeStripView view;
  FakeHost host;
  testing::RecordingDriver driver;
  // Declared last on purpose: members are destroyed in reverse order, so the panel goes while the
  // view, the host and the driver it was given still exist. Its end takes the failure handler off
  // the driver, which needs a living driver.
  Panel panel{view, host, driver};
};

// Slider positions run against the levels: strip index 1 drives channel 2, and position 127 gives
// level 128, position 126 gives 129, each pair adding up to 255. Change and Scroll both send the
// level.
TEST_F(PanelTest, StartsAndStopsTheDeviceAndPassesEventsOn) {
  panel.Form_Load();
  view.positions[1] = 127;
  panel.VScroll1_Change(1);
  view.positions[1] = 126;
  panel.VScroll1_Scroll(1);
  // Four strips from address 9 cover channels 9 to 12, hence the channel count of 12 below.
  view.start_address = "9";
  panel.Text1_Change();
  panel.Form_Terminate();
  EXPECT_THAT(driver.Calls(), ElementsAre("StartDevice()", "SetData(2, 128)", "SetData(2, 129)",
                                          "SetChannelCount(12)", "StopDevice()"));
  EXPECT_FALSE(driver.HasFailureHandler()) << "nobody reads a report after the end";
}

TEST(PanelLife, APanelThatGoesWithoutTerminateLeavesNoHandlerBehind) {
  // As when the window's constructor throws after making its panel.
  testing::FakeStripView view;
  FakeHost host;
  testing::RecordingDriver driver;
  { const Panel panel(view, host, driver); }
  // The inner block has ended the panel's life while the driver lives on, so the driver can still
  // be asked.
  EXPECT_FALSE(driver.HasFailureHandler()) << "it would call into a panel that is gone";
}

// The name is made from the address as text, and the blank in front of " 512" doesn't reach it.
TEST_F(PanelTest, FadersAreNamedAfterTheirChannels) {
  EXPECT_EQ(Panel::FaderName("1"), "Channel 1 level");
  EXPECT_EQ(Panel::FaderName(" 512"), "Channel 512 level");
  panel.NameFaders();
  EXPECT_THAT(host.names, ElementsAre("Channel 1 level", "Channel 2 level", "Channel 3 level",
                                      "Channel 4 level"));
  // With 509 the fourth strip lands on 512, the last channel of a DMX universe.
  view.start_address = "509";
  panel.Text1_Change();
  EXPECT_THAT(host.names, ElementsAre("Channel 509 level", "Channel 510 level", "Channel 511 level",
                                      "Channel 512 level"));
  view.start_address = "abc";  // refused: the names stay
  panel.Text1_Change();
  EXPECT_EQ(host.names[0], "Channel 509 level");
}

TEST_F(PanelTest, ADriverFaultIsShownAfterTheEventThatMetIt) {
  driver.Fail(
      {"q7341d.dll", "SetData", "The specified procedure could not be found.", false, "", ""});
  EXPECT_THAT(host.notices, IsEmpty()) << "never inside the event";
  ASSERT_THAT(host.posted, SizeIs(1));
  // Notices pile up in the host while the queue is emptied by each run, so the faults below are
  // found at indexes 1, 2 and 3.
  host.RunPosted();
  ASSERT_THAT(host.notices, SizeIs(1));
  EXPECT_THAT(host.notices[0],
              HasSubstr("The driver library \"q7341d.dll\" has no entry \"SetData\""));
  EXPECT_THAT(host.notices[0], HasSubstr("The specified procedure could not be found."));

  driver.Fail({"q7341d.dll", "StartDevice", "not found", true, "", ""});
  host.RunPosted();
  EXPECT_THAT(host.notices[1],
              HasSubstr("The driver library \"q7341d.dll\" could not be loaded:\nnot found"));
  EXPECT_THAT(host.notices[1], HasSubstr("Levels will not reach the lighting interface."));

  driver.Fail({"libq7341d.so", "StartDevice", "wrong ELF class: ELFCLASS32", true,
               "/usr/lib/q7341-demo/libq7341d.so", ""});
  host.RunPosted();
  EXPECT_THAT(host.notices[2], HasSubstr("\"libq7341d.so\" is there but could not be loaded:\n"
                                         "wrong ELF class: ELFCLASS32"));
  EXPECT_THAT(host.notices[2], HasSubstr("The stand-in driver (/usr/lib/q7341-demo/libq7341d.so) "
                                         "is used instead"));

  driver.Fail({"q7341d.dll", "StartDevice", "", false, "C:\\Panel\\q7341d.dll",
               "C:\\Windows\\system32\\q7341d.dll"});
  host.RunPosted();
  EXPECT_THAT(host.notices[3], HasSubstr("The stand-in driver C:\\Panel\\q7341d.dll is loaded "
                                         "instead of the interface's driver "
                                         "C:\\Windows\\system32\\q7341d.dll"));
  EXPECT_THAT(host.notices[3], HasSubstr("remove q7341d.dll from the panel's folder"));
}

// A font whose texts are as wide as their characters times the size, and
// one and a half times the size high; it records the sizes it was asked for.
struct LinearFont {
  // Repeated measurements at one size in a row are stored once, so the length tells how many sizes
  // were tried, not how many texts were measured.
  std::vector<double> sizes;
  // The function returned keeps a pointer to this font, so the font must outlive it.
  MeasureText Measure() {
    return [this](double points, std::string_view text) {
      if (sizes.empty() || sizes.back() != points) sizes.push_back(points);
      return TextSize{static_cast<double>(text.size()) * points, 1.5 * points};
    };
  }
};

TEST(FitLabelPoints, TheLargestHalfPointSizeInWhichEveryTextFits) {
  struct Case {
    double base;
    LabelBoxes boxes;
    double minimum;
    double expected;
  };
  // Each box list holds width and height for the channel number, then for the start address label.
  // In the last two rows the label needs 14 x 5 = 70; with a minimum of 6 it gets 6 points
  // although 14 x 6 = 84 overflows the box.
  const Case cases[] = {
      {9.0, {40, 20, 200, 20}, 1.0, 9.0},  // fits as it is: " 000" is 36 wide
      {9.0, {30, 20, 200, 20}, 1.0, 7.5},  // 4 characters in 30: 7.5
      {9.0, {31, 20, 200, 20}, 1.0, 7.5},  // 7.75 rounds down to the half point
      {9.0, {40, 12, 200, 12}, 1.0, 8.0},  // the height decides: 1.5 x 8 = 12
      {9.0, {40, 20, 70, 20}, 1.0, 5.0},   // "Start address:" (14) in 70
      {9.0, {40, 20, 70, 20}, 6.0, 6.0},   // but never below the minimum
  };
  for (const Case& c : cases) {
    LinearFont font;
    EXPECT_EQ(FitLabelPoints(c.base, font.Measure(), c.boxes, 3, "Start address:", c.minimum),
              c.expected);
    // Rules out a search in half-point steps: going from 9 down to 5 that way would measure nine
    // sizes.
    EXPECT_LE(font.sizes.size(), 3u) << "a few sizes measured at most";
  }
}

// Whatever a driver's status holds, the panel reads a bounded, clean view
// of it, or says that it cannot: a line that stood still would look as if
// all were well.
TEST_F(PanelTest, AStatusIsReadCleanOrSaidToBeUnreadable) {
  EXPECT_FALSE(panel.Status()) << "a driver that cannot tell gets no line";

  driver.SetStatus(
      "q7341d status 1\nok\tsACN \xe2\x86\x92 lan0\nproblem\tOLA: not running\n\n"
      "line one\nbad \x1b[2J \xc3\n");
  std::optional<StatusView> status = panel.Status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->problem);
  EXPECT_EQ(status->line, "OLA: not running \u00b7 sACN \xe2\x86\x92 lan0") << "problems first";
  EXPECT_EQ(status->details, "line one\nbad \ufffd[2J \ufffd\n");

  for (const char* unreadable : {"", "q7341d status 3\nok\tx\n\n", "q7341d status 2\nno tab\n",
                                 "q7341d status 2\n\n", "garbage \xff"}) {
    driver.SetStatus(unreadable);
    status = panel.Status();
    ASSERT_TRUE(status) << unreadable;
    EXPECT_TRUE(status->problem);
    EXPECT_EQ(status->line, Panel::kUnreadableStatus);
  }

  // A megabyte of line and details: the view stays of a size a window shows.
  driver.SetStatus("q7341d status 1\nok\t" + std::string(1 << 20, 'x') + "\n\n" +
                   std::string(1 << 20, 'y'));
  status = panel.Status();
  ASSERT_TRUE(status);
  EXPECT_LE(status->line.size(), 4000u);
  EXPECT_LE(status->details.size(), 128u * 1024);
}

// One output says where its levels go in its own words; several share the
// line with fewer words each, problems first, as many as fit.
TEST(ParseStatus, TheLineFitsWhateverTheOutputs) {
  struct Case {
    const char* entries;
    const char* line;
  };
  const Case cases[] = {
      {"ok\tArt-Net: sending to node-1\tArt-Net: sending\n", "Art-Net: sending to node-1"},
      {"ok\tsACN: sending on 2 networks\tsACN: sending\n"
       "problem\tArt-Net: no node takes 0:0:1\tArt-Net: no node\n",
       "Art-Net: no node \u00b7 sACN: sending"},
      {"ok\tsACN: sending on lan0\tsACN: sending\nok\tArt-Net: sending to a\tArt-Net: sending\n"
       "problem\tOLA: not running\tOLA: not running\nok\tUSB: sending to DMX\tUSB: sending\n",
       "OLA: not running \u00b7 3 more"},
  };
  for (const Case& c : cases) {
    const std::optional<StatusView> view =
        ParseStatus(std::string("q7341d status 2\n") + c.entries + "\ndetails\n");
    ASSERT_TRUE(view) << c.entries;
    EXPECT_EQ(view->line, c.line);
    std::size_t characters = 0;
    for (const char b : view->line) characters += (static_cast<unsigned char>(b) & 0xc0) != 0x80;
    EXPECT_LE(characters, kStatusLineCharacters) << view->line;
  }
}

// The settings form as the driver describes it, handed back as it takes
// it: only what the user changed goes, and the driver's words come back
// beside each value it refused.
TEST_F(PanelTest, TheSettingsFormIsTheDriversAndOnlyChangesGoBack) {
  EXPECT_FALSE(panel.Settings()) << "a driver without settings shows no form";
  driver.SetSettings(
      "q7341d settings 1\nfile\t/home/u/.config/q7341d/q7341d.ini\n"
      "group\tOutputs\nfield\toutput\toutputs\tOutputs\tsacn\t\t\twhere the levels go\n"
      "choice\tsacn\tsACN\nchoice\tartnet\tArt-Net\n"
      "group\tsACN\nfield\tsacn.universe\tnumber\tUniverse\t9\t/home/u/x.ini, line 2\t\t1 to "
      "63999\n"
      "field\tsacn.priority\tnumber\tPriority\t150\tQ7341D_SACN_PRIORITY\tQ7341D_SACN_PRIORITY\t\n"
      "field\tsacn.interface\tchoice\tNetwork\t\t\t\t\nchoice\t\tevery network\n"
      "choice\tlan0\tlan0 (10.0.0.2)\n"
      "field\tsacn.future\tcolour\tA kind to come\t\t\t\t\n",
      "q7341d settings reply 1\nrefused\nsacn.universe\tis not a whole number from 1 to 63999\n");
  const std::optional<SettingsForm> form = panel.Settings();
  ASSERT_TRUE(form);
  EXPECT_EQ(form->file, "/home/u/.config/q7341d/q7341d.ini");
  ASSERT_EQ(form->groups.size(), 2u);
  EXPECT_EQ(form->groups[0].fields[0].choices,
            (std::vector<SettingFieldView::Choice>{{"sacn", "sACN"}, {"artnet", "Art-Net"}}));
  ASSERT_EQ(form->groups[1].fields.size(), 3u) << "a kind it does not know is not shown";
  EXPECT_EQ(form->groups[1].fields[0].source, "/home/u/x.ini, line 2");
  EXPECT_EQ(form->groups[1].fields[1].locked, "Q7341D_SACN_PRIORITY");

  const SettingsApplied applied = panel.ApplySettings(*form, {{"output", "artnet,  sacn"},
                                                              {"sacn.universe", "70000"},
                                                              {"sacn.priority", "90"},
                                                              {"sacn.interface", "lan0"}});
  EXPECT_THAT(driver.Changes(), ElementsAre("output\tartnet,  sacn\nsacn.universe\t70000\n"
                                            "sacn.interface\tlan0\n"))
      << "the same outputs in another order are a change; a locked value is never handed back";
  EXPECT_FALSE(applied.taken);
  EXPECT_EQ(applied.refused.at("sacn.universe"), "is not a whole number from 1 to 63999");

  // Nothing changed: nothing handed back.
  EXPECT_TRUE(panel.ApplySettings(*form, {{"sacn.universe", "9"}, {"output", "sacn"}}).taken);
  EXPECT_THAT(driver.Changes(), SizeIs(1));
  // A hand edit that the driver took is told once, with the status; the
  // first look, just after the start read the files, asks nothing.
  driver.EditSettingsByHand();
  panel.Status();
  EXPECT_FALSE(panel.TakeSettingsRenewed());
  panel.Status();
  EXPECT_TRUE(panel.TakeSettingsRenewed());
  EXPECT_FALSE(panel.TakeSettingsRenewed());
}

TEST(ParseSettingsReply, TakenRefusedFailedOrUnreadable) {
  EXPECT_TRUE(ParseSettingsReply("q7341d settings reply 1\ntaken\n").taken);
  EXPECT_EQ(
      ParseSettingsReply("q7341d settings reply 1\nfailed\t/x.ini was not written: disk full\n")
          .failed,
      "/x.ini was not written: disk full");
  for (const char* unreadable :
       {"", "taken\n", "q7341d settings reply 1\n", "q7341d settings reply 1\nweird\n"}) {
    const SettingsApplied applied = ParseSettingsReply(unreadable);
    EXPECT_FALSE(applied.taken) << unreadable;
    EXPECT_EQ(applied.failed, "the driver's reply cannot be read") << unreadable;
  }
  EXPECT_FALSE(ParseSettingsForm("q7341d settings 2\n"));
  EXPECT_FALSE(ParseSettingsForm("q7341d settings 1\nnonsense\n"));
}

// Cutting a text to a width takes a few measurements however long it is.
TEST(LongestFittingStart, HalvesToTheLongestStartThatFits) {
  struct Case {
    std::size_t length;
    std::size_t room;  // units that fit, the ellipsis with them
    std::size_t expected;
  };
  const Case cases[] = {
      {10, 20, 10}, {10, 10, 10}, {10, 9, 9}, {10, 0, 0}, {100000, 37, 37}, {100000, 99999, 99999},
  };
  for (const Case& c : cases) {
    int measured = 0;
    const std::size_t kept = LongestFittingStart(
        c.length,
        [&](std::size_t n) {
          ++measured;
          return n <= c.room;
        },
        [](std::size_t) { return true; });
    EXPECT_EQ(kept, c.expected) << c.length << " in " << c.room;
    EXPECT_LE(measured, 18) << "about log2 of the length";
  }
  // Never in the middle of a character of two units.
  const std::size_t kept = LongestFittingStart(
      8, [](std::size_t n) { return n <= 5; }, [](std::size_t n) { return n != 5; });
  EXPECT_EQ(kept, 4u);
}

// A twip is 1/1440 inch, so 315 twips at 96 DPI are 315 x 96 / 1440 = 21 pixels. The client width
// grows from 268 to 402 at 144 DPI, one and a half times as much.
TEST(Layout, TwipsBecomePixelsAtEveryDpi) {
  EXPECT_EQ(layout::TwipsToPixels(layout::kClientWidth, 96), 268);
  EXPECT_EQ(layout::TwipsToPixels(layout::kClientHeight, 96), 223);
  EXPECT_EQ(layout::TwipsToPixels(layout::kClientWidth, 144), 402);
  EXPECT_EQ(layout::TwipsToPixels(layout::kClientHeight, 192), 446);
  EXPECT_EQ(layout::TwipsToPixels(315, 96), 21);
  EXPECT_EQ(layout::Fader(3).left, 2040);
  EXPECT_EQ(layout::ChannelText(2).left, 1500);
}

}  // namespace
}  // namespace q7341
