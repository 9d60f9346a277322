#include "ui/label_font.h"

#include <algorithm>
#include <cmath>

#include "ui/layout.h"

namespace q7341 {
namespace {

constexpr double kPointStep = 0.5;

// How much the font at `points` must shrink for every text to fit: 1 or
// less when it fits as it is. The widest number is a blank followed by
// `digits` of the widest digit; the labels' numbers are never negative.
double Overflow(double points, const MeasureText& measure, const LabelBoxes& boxes, int digits,
                std::string_view caption) {
  double widest_digit = 0;
  for (const char digit : std::string_view("0123456789")) {
    widest_digit = std::max(widest_digit, measure(points, std::string_view(&digit, 1)).width);
  }
  const double number = measure(points, " ").width + digits * widest_digit;
  const TextSize caption_size = measure(points, caption);
  return std::max({number / boxes.number_width, caption_size.height / boxes.number_height,
                   caption_size.width / boxes.caption_width,
                   caption_size.height / boxes.caption_height});
}

}  // namespace

double FitLabelPoints(double base_points, const MeasureText& measure, const LabelBoxes& boxes,
                      int digits, std::string_view caption, double minimum_points) {
  const double overflow = Overflow(base_points, measure, boxes, digits, caption);
  if (overflow <= 1) return base_points;
  for (double points = std::floor(base_points / overflow / kPointStep) * kPointStep;
       points > minimum_points; points -= kPointStep) {
    if (Overflow(points, measure, boxes, digits, caption) <= 1) return points;
  }
  return minimum_points;
}

double PanelLabelPoints(double base_points, const MeasureText& measure, int dpi,
                        std::string_view caption) {
  const auto pixels = [dpi](int twips) {
    return static_cast<double>(layout::TwipsToPixels(twips, dpi));
  };
  // The number labels are all alike but for their place: the smaller of a
  // channel's and a level's box holds either's number.
  const layout::TwipRect channel = layout::ChannelText(0);
  const layout::TwipRect level = layout::LevelText(0);
  const LabelBoxes boxes{
      pixels(std::min(channel.width, level.width)), pixels(std::min(channel.height, level.height)),
      pixels(layout::kStartAddressCaption.width), pixels(layout::kStartAddressCaption.height)};
  return FitLabelPoints(base_points, measure, boxes, layout::kNumberDigits, caption,
                        layout::kSmallestReadablePoints);
}

}  // namespace q7341
