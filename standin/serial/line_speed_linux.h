#pragma once

#include <cstdint>

namespace q7341d {

/// Sets an open serial port's line raw, 8 data bits, no parity, one or two
/// stop bits, at `baud` (any rate). False, with errno, when it cannot.
bool SetLineSettings(int fd, std::uint32_t baud, bool two_stop_bits);

}  // namespace q7341d
