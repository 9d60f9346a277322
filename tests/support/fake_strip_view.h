#pragma once

#include <array>
#include <string>
#include <vector>

#include "control/strip_bank.h"

namespace q7341::testing {

/// The window's texts and fader positions as plain fields.
class FakeStripView final : public StripView {
 public:
  FakeStripView() {
    for (Index i = 0; i < kStripCount; ++i) {
      const auto strip = static_cast<std::size_t>(i);
      positions[strip] = kInitialFaderPosition;
      level_texts[strip] = kInitialLevelText;
      channel_texts[strip] = InitialChannelText(i);
    }
  }

  std::int16_t FaderPosition(Index index) const override { return positions.at(At(index)); }
  std::string LevelText(Index index) const override { return level_texts.at(At(index)); }
  void SetLevelText(Index index, std::string_view text) override {
    level_texts.at(At(index)) = text;
  }
  std::string ChannelText(Index index) const override { return channel_texts.at(At(index)); }
  void SetChannelText(Index index, std::string_view text) override {
    channel_texts.at(At(index)) = text;
    channel_writes.push_back(index);
  }
  std::string StartAddressText() const override { return start_address; }

  std::array<std::int16_t, kStripCount> positions{};
  std::array<std::string, kStripCount> level_texts;
  std::array<std::string, kStripCount> channel_texts;
  std::string start_address{kInitialStartAddressText};
  std::vector<Index> channel_writes;  ///< strips whose channel text was written, in order

 private:
  static std::size_t At(Index index) { return static_cast<std::size_t>(index); }
};

}  // namespace q7341::testing
