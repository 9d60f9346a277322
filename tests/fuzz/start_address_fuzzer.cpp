// libFuzzer target: any text as the start address. Checks properties, not
// just survival:
// - NumberFromText never gives NaN, and for a plain decimal text (digits,
//   at most one period, an optional exponent) it equals the C locale's strtod;
// - an edit either changes nothing and makes no call, or writes the channel
//   texts of strips 0, 1, ... in order as consecutive numbers and makes
//   exactly one SetChannelCount whose count covers every channel written;
// - it is accepted exactly when the number is more than 0 and less than 510.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "control/number_text.h"
#include "control/strip_bank.h"
#include "fake_strip_view.h"
#include "recording_driver.h"

namespace {

using q7341::Index;

[[noreturn]] void Fail(const char* property, std::string_view text) {
  std::fprintf(stderr, "property broken: %s (text of %zu bytes)\n", property, text.size());
  std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits with at most one period and at least one digit, then optionally
// E or e, an optional sign and digits: the texts strtod reads the same way.
bool IsPlainDecimal(std::string_view text) {
  std::size_t i = 0;
  bool digits = false;
  bool period = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      digits = true;
    } else if (text[i] == '.' && !period) {
      period = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const double value = q7341::NumberFromText(text);
  if (std::isnan(value)) Fail("NumberFromText gave NaN", text);
  if (IsPlainDecimal(text)) {
    const double expected = std::strtod(text.c_str(), nullptr);
    if (value != expected) Fail("NumberFromText differs from strtod", text);
  }

  q7341::testing::FakeStripView view;
  q7341::testing::RecordingDriver driver;
  q7341::StripBank bank(view, driver);
  view.start_address = text;
  bank.ApplyStartAddress();

  const bool accepted = value > 0 && value < 510;
  const auto& calls = driver.Calls();
  if (!accepted) {
    if (!calls.empty() || !view.channel_writes.empty())
      Fail("refused edit changed something", text);
    return 0;
  }
  if (calls.size() != 1 || calls[0].rfind("SetChannelCount(", 0) != 0) {
    Fail("accepted edit did not make exactly one SetChannelCount", text);
  }
  const long count = std::strtol(calls[0].c_str() + std::strlen("SetChannelCount("), nullptr, 10);
  const auto& writes = view.channel_writes;
  if (writes.empty() || writes.size() > static_cast<std::size_t>(q7341::kStripCount)) {
    Fail("accepted edit wrote no channel or too many", text);
  }
  double previous = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i] != static_cast<Index>(i)) Fail("channel texts not written from strip 0 on", text);
    const std::string& written = view.channel_texts[i];
    const double channel = q7341::NumberFromText(written);
    if (written != q7341::NumberToText(static_cast<std::int16_t>(channel))) {
      Fail("channel text not in the number text form", text);
    }
    if (i > 0 && channel != previous + 1) Fail("channel texts not consecutive", text);
    if (channel > static_cast<double>(count)) Fail("channel count does not cover a channel", text);
    previous = channel;
  }
  return 0;
}
