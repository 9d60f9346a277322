#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace q7341 {

/// Reads the number that `text` begins with, or 0 when it begins with none.
///
/// Blanks, tabs and line feeds are skipped wherever they stand ("1 2" is 12).
/// A decimal number is an optional sign, digits with at most one period, and
/// an optional exponent (E or e, optional sign, digits); the first character
/// that cannot continue it ends the reading ("12abc" is 12, "1,5" is 1).
/// "&H" and "&O" (either case) start a hexadecimal or octal magnitude.
/// A number beyond the range of a double gives plus or minus infinity.
/// The result never depends on the locale.
double NumberFromText(std::string_view text);

/// Writes `value` as a sign position followed by its decimal digits: a blank
/// for 0 and above (" 255"), a minus sign below 0 ("-3").
std::string NumberToText(std::int16_t value);

/// The 16-bit integer nearest to `value`, ties to the even neighbour
/// (0.5 gives 0, 1.5 gives 2). Saturates outside the range; NaN gives 0.
std::int16_t RoundToInt16(double value);

/// The 32-bit integer nearest to `value`, ties to the even neighbour.
/// Saturates outside the range; NaN gives 0.
std::int32_t RoundToInt32(double value);

}  // namespace q7341
