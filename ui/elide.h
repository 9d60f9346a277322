#pragma once
// Cutting a text to a width, for any toolkit that measures text: the
// longest start of it that fits with an ellipsis after it, found by halving,
// so that a text of any length costs a few measurements.

#include <cstddef>

namespace q7341 {

/// The length of the longest start of a text of `length` units that
/// `fits(n)` (the first n units and an ellipsis fit) allows; 0 when none
/// does. `fits` must hold for every n below one for which it holds, as
/// widths grow with the text; it is asked about log2(length) + 1 times.
/// `boundary(n)` says whether n units end at a character's end (not in the
/// middle of a surrogate pair): the start found is cut back to one.
template <typename Fits, typename Boundary>
std::size_t LongestFittingStart(std::size_t length, Fits fits, Boundary boundary) {
  std::size_t low = 0;  // fits, or is nothing
  std::size_t high = length;
  while (low < high) {
    const std::size_t middle = low + (high - low + 1) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  while (low > 0 && !boundary(low)) --low;
  return low;
}

}  // namespace q7341
