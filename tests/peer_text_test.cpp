// What a peer sends is shown as data, never as format: its names reach the
// status, the details and the log lines as one clean line each.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "artnet/artnet_packet.h"
#include "base/text.h"
#include "report/report.h"
#include "stream/output_status.h"
#include "ui/status_line.h"

namespace q7341d {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kR(q7341::utf8::kReplacement);

TEST(PeerText, OneLineOfValidUtf8WithinItsLength) {
  struct Case {
    std::string text;
    std::size_t most;
    std::string clean;
  };
  const Case cases[] = {
      {"stage left", 64, "stage left"},
      {"B\xc3\xbchne \xe2\x86\x92 1", 64, "B\xc3\xbchne \xe2\x86\x92 1"},  // UTF-8 stays
      {"N\nproblem\tFAKE!!", 64, "N" + kR + "problem" + kR + "FAKE!!"},
      {"\x1b[31mred\x7f", 64, kR + "[31mred" + kR},
      {"C1 \xc2\x9b"
       "2J",
       64, "C1 " + kR + "2J"},  // a terminal's CSI
      {"line\xe2\x80\xa8"
       "two",
       64, "line" + kR + "two"},                                    // U+2028
      {"stage\nleft\xc3", 64, "stage" + kR + "left" + kR},          // cut short
      {"b\xfcro", 64, "b" + kR + "ro"},                             // Latin-1
      {"\xed\xa0\x80 \xc0\xaf", 64, kR + kR + kR + " " + kR + kR},  // surrogate, overlong
      {"abcdefgh", 5, "abcde"},
      {"\xe2\x86\x92\xe2\x86\x92\xe2\x86\x92", 2, "\xe2\x86\x92\xe2\x86\x92"},  // characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneLine(c.text, c.most), c.clean) << c.text;
    EXPECT_EQ(OneLine(OneLine(c.text, c.most), c.most), c.clean) << "cleaning clean text";
  }
  const std::vector<std::uint8_t> field = {'a', '\n', 'b', 0, 'c'};
  EXPECT_EQ(PeerText(field, 17), "a" + kR + "b") << "up to its zero";
}

// A line that quotes a peer or a value is still one line, whatever it
// quotes: the log's reader never sees a line of the peer's making.
TEST(PeerText, ALogLineQuotesControlsAsEscapes) {
  EXPECT_EQ(ValidUtf8("node N\nproblem\tFAKE!!) \x1b[2J \xc2\x9b done"),
            "node N\\x0aproblem\\x09FAKE!!) \\x1b[2J \\xc2\\x9b done");
}

// An ArtPollReply's names and report, however hostile, read as clean text
// within their fields.
TEST(PeerText, ANodesNamesAreCleanedWhereTheyAreRead) {
  artnet::Controller node;
  node.address = {10, 77, 0, 2};
  std::vector<std::uint8_t> reply = artnet::PollReply(node);
  const auto put = [&](std::size_t at, std::size_t size, const std::string& text) {
    std::fill_n(reply.begin() + static_cast<std::ptrdiff_t>(at), size, 0);
    std::copy_n(text.begin(), std::min(text.size(), size),
                reply.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(26, 18, "N\nproblem\tFAKE!!\xc3X");  // fills the field: no terminator
  put(44, 64, "stage\nleft\xc3");
  put(108, 64, "#0001 [0000] \x1b[31mOK");
  const std::optional<artnet::NodeReply> read = artnet::ParsePollReply(reply);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->short_name, "N" + kR + "problem" + kR + "FAKE!!" + kR)
      << "17 octets at most, the last half a character";
  EXPECT_EQ(read->long_name, "stage" + kR + "left" + kR);
  EXPECT_EQ(read->report, "#0001 [0000] " + kR + "[31mOK");
}

// Whatever a sink's report quotes, the entry's text keeps its form: one
// line for each output, read back as it was meant.
TEST(PeerText, TheStatusCannotBeForgedByWhatItQuotes) {
  StatusBoard board;
  auto output = std::make_shared<OutputStatus>("Art-Net", "setting up");
  const auto now = std::chrono::system_clock::now();
  output->Reported(
      {.line = "Art-Net 0:0:0 \xe2\x86\x92 N\nproblem\tFAKE!! (10.77.0.2)",
       .short_line = "Art-Net:\tsending\nproblem",
       .targets = {{"stage\nleft\xc3", "10.77.0.2", "universe 0:0:0", "takes\tit", {}}},
       .details = {"node stage\nleft\xc3 at 10.77.0.2", "raw \r\n\x1b[2J"}},
      now);
  board.Started({output}, {"interface = b\xfcro\x01 (Q7341D_ARTNET_INTERFACE)"});
  const std::string text = board.Describe(now);
  const std::optional<q7341::StatusView> view = q7341::ParseStatus(text);
  ASSERT_TRUE(view) << text;
  EXPECT_FALSE(view->problem) << "no output reports a problem";
  EXPECT_EQ(view->line,
            "Art-Net 0:0:0 \xe2\x86\x92 N" + kR + "problem" + kR + "FAKE!! (10.77.0.2)");
  EXPECT_THAT(view->details, HasSubstr("node stage" + kR + "left" + kR + " at 10.77.0.2\n"));
  EXPECT_THAT(view->details, HasSubstr("stage" + kR + "left" + kR +
                                       " (10.77.0.2), universe 0:0:0: takes" + kR + "it"));
  EXPECT_THAT(view->details, Not(HasSubstr("\x1b")));
  EXPECT_EQ(q7341::utf8::Cleaned(text, false), text) << "valid UTF-8 throughout";
}

}  // namespace
}  // namespace q7341d
