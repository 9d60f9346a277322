#pragma once
// Readable failure messages for the system's own types.

#include <ostream>

#include "control/device_driver.h"

namespace q7341 {

inline void PrintTo(const DriverFailure& failure, std::ostream* os) {
  *os << "{library " << failure.library << ", entry " << failure.entry << ", reason \""
      << failure.reason << "\"" << (failure.library_missing ? ", library missing}" : "}");
}

}  // namespace q7341
