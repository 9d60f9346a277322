/*
 * Checks conversions between text and numbers: reading a number from the start of a text, writing
 * a 16-bit integer as text, and rounding a double to 16 or 32 bits. Short texts run through one
 * parameterised table, while box-length texts and the locale have tests of their own. Writer and
 * reader are then joined in a round trip over the whole 16-bit range.
 */
#include "control/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace q7341 {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct TextCase {
  std::string text;
  double expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. The quotes make blanks and an empty text visible in a failure message.
void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class NumberFromTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(NumberFromTextTest, ReadsTheNumberTheTextBeginsWith) {
  // Exact comparison is meant: equal infinities pass here, whereas a tolerance check would compute
  // infinity minus infinity, a NaN.
  EXPECT_EQ(NumberFromText(GetParam().text), GetParam().expected);
}

// The range applies to the whole value, not to the exponent alone: 0.001e310 is 1e307 and still
// fits, and a zero mantissa stays 0 under any exponent. An exponent without digits is dropped, so
// "1e-" reads as 1.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberFromTextTest,
    ::testing::Values(
        // Texts the window itself holds.
        TextCase{" 00", 0}, TextCase{" 255", 255}, TextCase{"1", 1}, TextCase{" 512", 512},
        // Sign, period and exponent.
        TextCase{"3.75", 3.75}, TextCase{"-4", -4}, TextCase{"+7", 7}, TextCase{".5", 0.5},
        TextCase{"5.", 5}, TextCase{"-.25", -0.25}, TextCase{"1.2.3", 1.2}, TextCase{"1E2", 100},
        TextCase{"1e+2", 100}, TextCase{"25e-2", 0.25}, TextCase{"1e", 1}, TextCase{"1e-", 1},
        TextCase{"1d2", 1},
        // Blanks, tabs and line feeds are skipped anywhere, nothing else is.
        TextCase{"1 2", 12}, TextCase{"\t7\n", 7}, TextCase{"1 e 2", 100}, TextCase{"- 4", -4},
        TextCase{"\r7", 0},
        // The number ends at the first character that cannot continue it.
        TextCase{"12abc", 12}, TextCase{"1,5", 1}, TextCase{"7xyz", 7}, TextCase{"0x10", 0},
        // No digits at the start.
        TextCase{"", 0}, TextCase{"abc", 0}, TextCase{"-", 0}, TextCase{"+", 0}, TextCase{".", 0},
        TextCase{"e5", 0}, TextCase{"\xd9\xa3", 0} /* Arabic-Indic three */,
        // Hexadecimal and octal magnitudes.
        TextCase{"&H1F7", 503}, TextCase{"&h1f7", 503}, TextCase{"&o17", 15}, TextCase{"&O17", 15},
        TextCase{"&HFFFF", 65535}, TextCase{"&H", 0}, TextCase{"&O8", 0}, TextCase{"&Z1", 0},
        TextCase{"& H 1 0", 16}, TextCase{"-&H10", 0},
        // Beyond the range of a double.
        TextCase{"1e400", kInf}, TextCase{"-1e400", -kInf}, TextCase{"1e-400", 0},
        TextCase{"0e99999", 0}, TextCase{"1e99999999999999999999", kInf},
        TextCase{"0.001e310", 1e307}));

TEST(NumberFromText, LongTextsReadWhole) {
  constexpr std::size_t kBoxLength = 32767;
  EXPECT_EQ(NumberFromText(std::string(kBoxLength, '9')), kInf);
  EXPECT_EQ(NumberFromText(std::string(kBoxLength, 'x')), 0);
  EXPECT_EQ(NumberFromText(std::string(kBoxLength - 1, '0') + "5"), 5);
  // The 1 stands at decimal place 32765, far below the smallest double, so the result underflows
  // to 0.
  EXPECT_EQ(NumberFromText("0." + std::string(kBoxLength - 3, '0') + "1"), 0);
  EXPECT_EQ(NumberFromText("1" + std::string(kBoxLength - 1, ' ') + "2"), 12);
  EXPECT_EQ(NumberFromText("&H" + std::string(kBoxLength - 2, 'F')), kInf);
}

TEST(NumberFromText, IgnoresTheLocaleDecimalSeparator) {
  // Copied into a string because a later setlocale call may overwrite the buffer behind the
  // returned pointer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  const double period = NumberFromText("3.75");
  const double comma = NumberFromText("3,75");
  // Restored before the checks, so that neither they nor later tests run under the comma locale.
  // The skip above needs no restore, since a failed setlocale changes nothing.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(period, 3.75);
  EXPECT_EQ(comma, 3);
}

TEST(NumberToText, WritesASignPositionAndDigits) {
  EXPECT_EQ(NumberToText(0), " 0");
  EXPECT_EQ(NumberToText(1), " 1");
  EXPECT_EQ(NumberToText(255), " 255");
  EXPECT_EQ(NumberToText(512), " 512");
  EXPECT_EQ(NumberToText(-1), "-1");
  EXPECT_EQ(NumberToText(-3), "-3");
  EXPECT_EQ(NumberToText(32767), " 32767");
  EXPECT_EQ(NumberToText(-32768), "-32768");
}

TEST(NumberToText, ReadsBackAsTheSameNumberForEverySixteenBitValue) {
  // The counter is an int because an std::int16_t could never exceed 32767, and the loop would not
  // end.
  for (int n = std::numeric_limits<std::int16_t>::min();
       n <= std::numeric_limits<std::int16_t>::max(); ++n) {
    const auto value = static_cast<std::int16_t>(n);
    ASSERT_EQ(NumberFromText(NumberToText(value)), n) << NumberToText(value);
  }
}

// Two expectations for each value, since the widths saturate at different limits: 32767.5 ties to
// the even 32768, which fits 32 bits but is held at 32767 in 16.
struct RoundCase {
  double value;
  std::int32_t expected16;
  std::int32_t expected32;
};

TEST(Rounding, NearestIntegerWithTiesToEven) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  const RoundCase cases[] = {
      {0.3, 0, 0},
      {0.5, 0, 0},
      {1.5, 2, 2},
      {2.5, 2, 2},
      {3.4999, 3, 3},
      {4.5, 4, 4},
      {509.7, 510, 510},
      {512.5, 512, 512},
      {512.7, 513, 513},
      {-0.5, 0, 0},
      {-1.5, -2, -2},
      {-2.5, -2, -2},
      {-0.7, -1, -1},
      {32766.5, 32766, 32766},
      // Saturation outside the 16-bit range, and NaN.
      {32767.5, 32767, 32768},
      {-32768.5, -32768, -32768},
      {1e9, 32767, 1000000000},
      {-1e9, -32768, -1000000000},
      {1e300, 32767, 2147483647},
      {-kInf, -32768, -2147483648},
      {kInf, 32767, 2147483647},
      {2147483646.5, 32767, 2147483646},
      {kNan, 0, 0},
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(RoundToInt16(c.value), c.expected16) << c.value;
    EXPECT_EQ(RoundToInt32(c.value), c.expected32) << c.value;
  }
}

}  // namespace
}  // namespace q7341
