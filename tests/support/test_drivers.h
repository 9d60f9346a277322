#pragma once
// File names of the test driver libraries, in the platform's form.

#include <string>
#include <string_view>

namespace q7341::testing {

inline std::string DriverFile(std::string_view stem) {
#if defined(_WIN32)
  return std::string(stem) + ".dll";
#else
  return "lib" + std::string(stem) + ".so";
#endif
}

}  // namespace q7341::testing
