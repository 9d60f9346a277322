#include "control/strip_bank.h"

#include <algorithm>

#include "control/number_text.h"

namespace q7341 {
namespace {

constexpr std::int16_t kMaxLevel = 255;
// Start addresses are accepted strictly between these, compared unrounded.
constexpr double kStartAddressFloor = 0.0;
constexpr double kStartAddressCeiling = 510.0;
// Strips 1 to 3 show the channels after strip 0's.
constexpr double kLastStripOffset = kStripCount - 1;

bool IsStrip(Index index) { return index >= 0 && index < kStripCount; }

}  // namespace

std::string InitialChannelText(Index index) { return std::to_string(index + 1); }

StripBank::StripBank(StripView& view, DeviceDriver& driver)
    : m_view(view),
      m_driver(driver),
      m_strips{ChannelStrip(view, 0), ChannelStrip(view, 1), ChannelStrip(view, 2),
               ChannelStrip(view, 3)} {}

void StripBank::SendStripLevel(Index index) {
  if (!IsStrip(index)) return;
  ChannelStrip& strip = m_strips[static_cast<std::size_t>(index)];
  // The fader's range keeps the position in 0 to 255; the clamp keeps a level
  // outside 0 to 255 from ever reaching the driver.
  const auto position = std::clamp(strip.FaderPosition(), kFaderTop, kFaderBottom);
  const auto level = static_cast<std::int16_t>(kMaxLevel - position);
  strip.SetLevelText(NumberToText(level));

  // The texts are the store: channel and level are read back from them.
  const std::int32_t channel = RoundToInt32(NumberFromText(strip.ChannelText()));
  const std::int32_t shown_level = RoundToInt32(NumberFromText(strip.LevelText()));
  m_driver.SetData(channel, shown_level);
}

void StripBank::ApplyStartAddress() {
  const double start = NumberFromText(m_view.StartAddressText());
  if (!(start > kStartAddressFloor && start < kStartAddressCeiling)) return;

  const std::int16_t first = RoundToInt16(start);
  const std::int16_t last = RoundToInt16(start + kLastStripOffset);
  // Ties to even can make last - first 4 (2.5 gives 2 to 6): a fifth channel
  // number has no strip to go to, so the walk stops after the last strip.
  std::size_t strip = 0;
  for (std::int16_t channel = first; channel <= last && strip < m_strips.size();
       ++channel, ++strip) {
    m_strips[strip].SetChannelText(NumberToText(channel));
  }
  m_driver.SetChannelCount(RoundToInt32(start + kLastStripOffset));
}

}  // namespace q7341
