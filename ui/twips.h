#pragma once

#include <QRect>

namespace q7341 {

/// The window's layout is given in twips (1/1440 inch). At 96 dpi a
/// device-independent pixel is 15 twips; Qt scales those pixels for the screen.
inline constexpr int kTwipsPerPixel = 15;

constexpr int TwipsToPixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

constexpr QRect TwipRect(int left, int top, int width, int height) {
  return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
               TwipsToPixels(height));
}

}  // namespace q7341
