#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/device_driver.h"

namespace q7341 {

/// Strip index, 0 to 3 from left to right.
using Index = std::int16_t;

inline constexpr Index kStripCount = 4;

/// Fader positions: 0 at the top end (level 255), 255 at the bottom (level 0).
inline constexpr std::int16_t kFaderTop = 0;
inline constexpr std::int16_t kFaderBottom = 255;

/// What every run starts with.
inline constexpr std::int16_t kInitialFaderPosition = kFaderBottom;
inline constexpr std::string_view kInitialLevelText = " 00";
inline constexpr std::string_view kInitialStartAddressText = "1";
/// "1" to "4" for strips 0 to 3, without a leading blank.
std::string InitialChannelText(Index index);

/// The window's faders and texts as the strip bank sees them. The window
/// holds the only copy of each text; the bank reads and writes it here.
class StripView {
 public:
  virtual ~StripView() = default;

  /// The fader's position, 0 to 255; while its thumb is dragged, the thumb's.
  virtual std::int16_t FaderPosition(Index index) const = 0;
  virtual std::string LevelText(Index index) const = 0;
  virtual void SetLevelText(Index index, std::string_view text) = 0;
  virtual std::string ChannelText(Index index) const = 0;
  virtual void SetChannelText(Index index, std::string_view text) = 0;
  virtual std::string StartAddressText() const = 0;

 protected:
  StripView() = default;
  StripView(const StripView&) = default;
  StripView& operator=(const StripView&) = default;
};

/// One strip of the window: a fader with its level text above and its
/// channel text below.
class ChannelStrip {
 public:
  ChannelStrip(StripView& view, Index index) : m_view(&view), m_index(index) {}

  std::int16_t FaderPosition() const { return m_view->FaderPosition(m_index); }
  std::string LevelText() const { return m_view->LevelText(m_index); }
  void SetLevelText(std::string_view text) { m_view->SetLevelText(m_index, text); }
  std::string ChannelText() const { return m_view->ChannelText(m_index); }
  void SetChannelText(std::string_view text) { m_view->SetChannelText(m_index, text); }

 private:
  StripView* m_view;
  Index m_index;
};

/// The four channel strips. Turns fader moves and start-address edits into
/// driver calls; keeps no state of its own beyond the window's texts.
class StripBank {
 public:
  StripBank(StripView& view, DeviceDriver& driver);

  /// Shows the level of fader `index` (255 minus its position) and sends it
  /// for the strip's channel: one SetData call, on every position change.
  /// An index outside 0 to 3 does nothing.
  void SendStripLevel(Index index);

  /// Renumbers the strips from the start address when it is more than 0 and
  /// less than 510, and makes one SetChannelCount call; otherwise does nothing.
  void ApplyStartAddress();

 private:
  StripView& m_view;
  DeviceDriver& m_driver;
  std::array<ChannelStrip, kStripCount> m_strips;
};

}  // namespace q7341
