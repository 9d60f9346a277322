#pragma once
// Driver calls as text, "SetData(2, 128)", so that every recording driver
// (in-process fakes and the recording library) reports them the same way.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace q7341::testing {

inline std::string FormatCall(std::string_view entry,
                              std::initializer_list<std::int32_t> args = {}) {
  std::string call(entry);
  call += '(';
  const char* separator = "";
  for (std::int32_t arg : args) {
    call += separator;
    call += std::to_string(arg);
    separator = ", ";
  }
  call += ')';
  return call;
}

}  // namespace q7341::testing
