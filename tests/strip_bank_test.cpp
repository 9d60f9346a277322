/*
 * Tests StripBank between a fake view and a driver that records its calls as text. Moving a fader
 * makes the bank read that strip's position and channel text from the view, call SetData and write
 * the level text. Typing a start address makes it rewrite the channel texts and call
 * SetChannelCount, or do nothing if the text is refused. The view's texts are the state that links
 * the two paths: a renumbered text decides which channel the next fader move sends.
 */
#include "control/strip_bank.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fake_strip_view.h"
#include "recording_driver.h"

namespace q7341 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeStripView;
using ::testing::IsEmpty;
using testing::RecordingDriver;

using Texts = std::array<std::string, kStripCount>;
// These have no leading space, while texts the bank writes do, so a strip that kept "4" can be
// told from one renumbered to " 4". In the same way " 00" marks a level not yet written, as a sent
// zero reads " 0".
const Texts kInitialChannels = {"1", "2", "3", "4"};
const Texts kInitialLevels = {" 00", " 00", " 00", " 00"};

class StripBankTest : public ::testing::Test {
 protected:
  // The position has to be in the view first, because SendStripLevel takes only the index and
  // reads the rest from there. The index is not checked here, so tests of bad indexes call the
  // bank directly.
  void MoveFader(Index index, std::int16_t position) {
    view.positions[static_cast<std::size_t>(index)] = position;
    bank.SendStripLevel(index);
  }
  void TypeStartAddress(const std::string& text) {
    view.start_address = text;
    bank.ApplyStartAddress();
  }

  FakeStripView view;
  RecordingDriver driver;
  // Built from the two members above, which therefore must be declared before it.
  StripBank bank{view, driver};
};

// The level is 255 minus the position, since the fader's top is the low end: position 100 gives
// 155.
TEST_F(StripBankTest, EachFaderSendsItsInitialChannel) {
  for (Index k = 0; k < kStripCount; ++k) MoveFader(k, 100);
  EXPECT_THAT(driver.Calls(), ElementsAre("SetData(1, 155)", "SetData(2, 155)", "SetData(3, 155)",
                                          "SetData(4, 155)"));
  EXPECT_THAT(view.level_texts, ElementsAre(" 155", " 155", " 155", " 155"));
}

TEST_F(StripBankTest, FaderEndsSendFullAndZero) {
  MoveFader(1, kFaderTop);
  EXPECT_EQ(view.level_texts[1], " 255");
  MoveFader(1, kFaderBottom);
  EXPECT_EQ(view.level_texts[1], " 0");
  EXPECT_THAT(driver.Calls(), ElementsAre("SetData(2, 255)", "SetData(2, 0)"));
}

TEST_F(StripBankTest, UntouchedStripsKeepTheirInitialLevelText) {
  MoveFader(2, 128);
  EXPECT_THAT(view.level_texts, ElementsAre(" 00", " 00", " 127", " 00"));
}

TEST_F(StripBankTest, EveryPositionChangeMakesACallEvenWithTheSameLevel) {
  // A drag reports each position; the end of the drag reports the last again.
  for (int position : {254, 253, 252, 252}) MoveFader(0, static_cast<std::int16_t>(position));
  EXPECT_THAT(driver.Calls(),
              ElementsAre("SetData(1, 1)", "SetData(1, 2)", "SetData(1, 3)", "SetData(1, 3)"));
}

TEST_F(StripBankTest, ChannelAndLevelAreReadBackFromTheTexts) {
  view.channel_texts[3] = " 300";
  MoveFader(3, 0);
  // A half rounds to the even neighbour, so 7.5 becomes channel 8, whereas the 2.5 among the start
  // addresses below becomes 2.
  view.channel_texts[3] = "7.5";  // ties to even
  MoveFader(3, 1);
  EXPECT_THAT(driver.Calls(), ElementsAre("SetData(300, 255)", "SetData(8, 254)"));
}

TEST_F(StripBankTest, IndexOutsideTheBankDoesNothing) {
  bank.SendStripLevel(-1);
  bank.SendStripLevel(kStripCount);
  EXPECT_THAT(driver.Calls(), IsEmpty());
  EXPECT_THAT(view.level_texts, ElementsAreArray(kInitialLevels));
}

struct StartAddressCase {
  std::string text;
  Texts channels;  // channel texts afterwards
  std::vector<std::string> calls;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failing case by its
// typed text.
void PrintTo(const StartAddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// The fixture is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StartAddressTest : public StripBankTest,
                         public ::testing::WithParamInterface<StartAddressCase> {};

TEST_P(StartAddressTest, RenumbersOrIgnores) {
  // Gives strip 0 a level text of its own, " 200" from 255 - 55, so that a rewrite would show. The
  // call this makes is then taken out of the record, leaving only what the typed address causes.
  MoveFader(0, 55);
  driver.TakeCalls();

  TypeStartAddress(GetParam().text);

  EXPECT_THAT(view.channel_texts, ElementsAreArray(GetParam().channels));
  EXPECT_THAT(driver.Calls(), ElementsAreArray(GetParam().calls));
  // Renumbering never moves a fader, rewrites a level or sends one.
  EXPECT_THAT(view.positions, ElementsAre(55, 255, 255, 255));
  EXPECT_THAT(view.level_texts, ElementsAre(" 200", " 00", " 00", " 00"));
  EXPECT_EQ(view.start_address, GetParam().text);
}

// The first channel is the typed number rounded, and the last is that number plus 3, rounded
// separately; the last becomes the channel count. For 508.5 these are 508 and 511.5, which rounds
// to 512, so the count is one above the last strip's 511. Results are not clipped: 509.7 gives a
// count of 513.
INSTANTIATE_TEST_SUITE_P(
    Accepted, StartAddressTest,
    ::testing::Values(
        StartAddressCase{"9", {" 9", " 10", " 11", " 12"}, {"SetChannelCount(12)"}},
        StartAddressCase{"1", {" 1", " 2", " 3", " 4"}, {"SetChannelCount(4)"}},
        StartAddressCase{"509", {" 509", " 510", " 511", " 512"}, {"SetChannelCount(512)"}},
        StartAddressCase{"509.7", {" 510", " 511", " 512", " 513"}, {"SetChannelCount(513)"}},
        StartAddressCase{"0.3", {" 0", " 1", " 2", " 3"}, {"SetChannelCount(3)"}},
        StartAddressCase{" 7", {" 7", " 8", " 9", " 10"}, {"SetChannelCount(10)"}},
        StartAddressCase{"7xyz", {" 7", " 8", " 9", " 10"}, {"SetChannelCount(10)"}},
        StartAddressCase{"&H1F", {" 31", " 32", " 33", " 34"}, {"SetChannelCount(34)"}},
        // First 2, last 4: strip 3 keeps its channel text.
        StartAddressCase{"1.5", {" 2", " 3", " 4", "4"}, {"SetChannelCount(4)"}},
        // First 2, last 6: five channel numbers, four strips; the fifth is dropped.
        StartAddressCase{"2.5", {" 2", " 3", " 4", " 5"}, {"SetChannelCount(6)"}},
        StartAddressCase{"509.9999", {" 510", " 511", " 512", " 513"}, {"SetChannelCount(513)"}},
        StartAddressCase{"508.5", {" 508", " 509", " 510", " 511"}, {"SetChannelCount(512)"}}));

// The limits apply to the number before rounding: 0 is refused but 0.3 accepted, and 510 is
// refused but 509.9999 accepted. A refusal makes no driver call and leaves the channel texts
// alone.
INSTANTIATE_TEST_SUITE_P(Refused, StartAddressTest,
                         ::testing::Values(StartAddressCase{"510", kInitialChannels, {}},
                                           StartAddressCase{"0", kInitialChannels, {}},
                                           StartAddressCase{"-3", kInitialChannels, {}},
                                           StartAddressCase{"", kInitialChannels, {}},
                                           StartAddressCase{"abc", kInitialChannels, {}},
                                           StartAddressCase{"&HFFFF", kInitialChannels, {}},
                                           StartAddressCase{"1e400", kInitialChannels, {}},
                                           StartAddressCase{"-1e400", kInitialChannels, {}}));

TEST_F(StripBankTest, AfterRenumberingAFaderSendsItsNewChannel) {
  TypeStartAddress("9");
  MoveFader(0, 0);
  TypeStartAddress("0.3");
  MoveFader(0, 1);
  // The bank passes channel 0 on as it stands; leaving it out is up to the driver.
  EXPECT_THAT(driver.Calls(), ElementsAre("SetChannelCount(12)", "SetData(9, 255)",
                                          "SetChannelCount(3)", "SetData(0, 254)"));
}

TEST_F(StripBankTest, TypingAndDeletingKeyByKey) {
  // Each key press applies the text as it is at that moment, so "123" passes through 1 and 12 on
  // the way. The final empty text is refused, which is why six texts make five calls and the
  // channels of "1" remain.
  for (const char* text : {"1", "12", "123", "12", "1", ""}) TypeStartAddress(text);
  EXPECT_THAT(driver.Calls(),
              ElementsAre("SetChannelCount(4)", "SetChannelCount(15)", "SetChannelCount(126)",
                          "SetChannelCount(15)", "SetChannelCount(4)"));
  EXPECT_THAT(view.channel_texts, ElementsAre(" 1", " 2", " 3", " 4"));
}

TEST_F(StripBankTest, RefusedTextKeepsTheLastAcceptedChannels) {
  TypeStartAddress("100");
  TypeStartAddress("1000");
  EXPECT_THAT(view.channel_texts, ElementsAre(" 100", " 101", " 102", " 103"));
  EXPECT_THAT(driver.Calls(), ElementsAre("SetChannelCount(103)"));
}

}  // namespace
}  // namespace q7341
