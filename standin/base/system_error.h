#pragma once

#include <string>

namespace q7341d {

/// The system's words for `error` (errno, or on Windows a system or socket
/// error code), without a full stop, to stand inside a line.
std::string ErrorText(int error);

}  // namespace q7341d
