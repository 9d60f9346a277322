#pragma once

#include <functional>
#include <string_view>

namespace q7341 {

/// A text's advance and line height, in the units of the labels' boxes.
struct TextSize {
  double width = 0;
  double height = 0;
};

/// Measures `text` in the label font at `points`.
using MeasureText = std::function<TextSize(double points, std::string_view text)>;

/// The labels that the font must fit, in the units `measure` gives.
struct LabelBoxes {
  double number_width;  ///< the smallest number label
  double number_height;
  double caption_width;  ///< the start address's caption
  double caption_height;
};

/// The largest size, in half points no larger than `base_points`, in which a
/// blank followed by up to `digits` digits fits the number labels and
/// `caption` fits its label. Never smaller than `minimum_points`. The size is
/// found from the sizes at the base and checked, so that only a few sizes are
/// ever measured.
double FitLabelPoints(double base_points, const MeasureText& measure, const LabelBoxes& boxes,
                      int digits, std::string_view caption, double minimum_points);

/// The panel's label font at `dpi` pixels to the inch: FitLabelPoints with
/// the layout's label boxes, digits and smallest size, for `caption` as the
/// window shows it; `measure` gives pixels at that DPI.
double PanelLabelPoints(double base_points, const MeasureText& measure, int dpi,
                        std::string_view caption);

}  // namespace q7341
