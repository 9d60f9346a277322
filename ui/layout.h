#pragma once
// The panel's layout, the same for every toolkit: where each control stands,
// in twips (1/1440 inch) relative to the client area, and the texts that
// belong to the layout rather than to the strips.

#include <array>

#include "control/strip_bank.h"

// Marks a text for Qt's translation tools without needing Qt.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, text) text
#endif

namespace q7341::layout {

struct TwipRect {
  int left;
  int top;
  int width;
  int height;
};

inline constexpr int kTwipsPerInch = 1440;

/// Pixels for `twips` at `dpi` pixels to the inch, to the nearest pixel
/// (15 twips to a pixel at 96 dpi).
constexpr int TwipsToPixels(int twips, int dpi) {
  return (twips * dpi + kTwipsPerInch / 2) / kTwipsPerInch;
}

inline constexpr int kClientWidth = 4020;
inline constexpr int kClientHeight = 3345;

// Strips stand 600 twips apart; the first fader's left edge is at 240.
inline constexpr int kStripPitch = 600;
inline constexpr int kFaderLeft = 240;
inline constexpr int kChannelTextIndent = 60;  // right of the fader's left edge

/// The fader of strip `index`, 0 to 3.
constexpr TwipRect Fader(Index index) { return {kFaderLeft + index * kStripPitch, 300, 315, 2595}; }
/// The level text above it.
constexpr TwipRect LevelText(Index index) {
  return {kFaderLeft + index * kStripPitch, 60, 315, 195};
}
/// The channel text below it.
constexpr TwipRect ChannelText(Index index) {
  return {kFaderLeft + kChannelTextIndent + index * kStripPitch, 3000, 375, 195};
}
inline constexpr TwipRect kStartAddressBox{2820, 2580, 795, 315};
inline constexpr TwipRect kStartAddressCaption{2760, 2220, 1095, 255};

/// The status line, under the controls, where a driver tells where the
/// levels go (the stand-in does); the window grows by its height. Without
/// it, the window is as the table above has it.
inline constexpr TwipRect kStatusLine{120, 3285, 3780, 330};
inline constexpr int kClientHeightWithStatus = 3705;

/// A control that takes the keyboard focus.
struct FocusStop {
  enum class Kind { kFader, kBox };  ///< a fader, or the start-address box
  Kind kind;
  Index index = 0;  ///< a fader's strip
};
/// The Tab order: the faders from left to right, then the start-address box.
/// The focus starts on the first.
inline constexpr std::array<FocusStop, kStripCount + 1> kTabOrder{{
    {FocusStop::Kind::kFader, 0},
    {FocusStop::Kind::kFader, 1},
    {FocusStop::Kind::kFader, 2},
    {FocusStop::Kind::kFader, 3},
    {FocusStop::Kind::kBox},
}};
// Both windows give the first stop the focus as a fader's.
static_assert(kTabOrder.front().kind == FocusStop::Kind::kFader);

inline constexpr char kWindowTitle[] = "Q7341 Light Controller Demo";

// The status line's details window.
inline constexpr const char* kStatusDetailsTitle =
    QT_TRANSLATE_NOOP("q7341::StatusDetails", "Where the levels go");
inline constexpr const char* kStatusCopyText = QT_TRANSLATE_NOOP("q7341::StatusDetails", "&Copy");
inline constexpr const char* kStatusCloseText = QT_TRANSLATE_NOOP("q7341::StatusDetails", "Close");
inline constexpr const char* kStatusLineDescription =
    QT_TRANSLATE_NOOP("q7341::Form1", "Where the levels go: press for the details");
// The outputs' settings, in the details window, where the driver has them.
inline constexpr const char* kOutputsFormTitle =
    QT_TRANSLATE_NOOP("q7341::OutputsForm", "Where the levels go: choose");
inline constexpr const char* kOutputsApplyText = QT_TRANSLATE_NOOP("q7341::OutputsForm", "&Apply");
inline constexpr const char* kOutputsTakenText =
    QT_TRANSLATE_NOOP("q7341::OutputsForm", "Taken: the outputs go on with the current levels.");
inline constexpr const char* kOutputsSavedText =
    QT_TRANSLATE_NOOP("q7341::OutputsForm", "Kept in %1");
inline constexpr const char* kOutputsLockedText =
    QT_TRANSLATE_NOOP("q7341::OutputsForm", "Set by %1, which this window cannot change.");
inline constexpr const char* kOutputsRefusedText =
    QT_TRANSLATE_NOOP("q7341::OutputsForm", "Not taken: %1");
inline constexpr const char* kOutputsFailedText =
    QT_TRANSLATE_NOOP("q7341::OutputsForm", "Nothing was changed: %1");
inline constexpr const char* kOutputsYesText = QT_TRANSLATE_NOOP("q7341::OutputsForm", "On");
inline constexpr const char* kStartAddressCaptionText =
    QT_TRANSLATE_NOOP("q7341::Form1", "Start address:");

/// Labels show at most a blank and three digits (" 255", " 513").
inline constexpr int kNumberDigits = 3;
/// The label font never gets smaller than this, in points.
inline constexpr double kSmallestReadablePoints = 6.0;

}  // namespace q7341::layout
