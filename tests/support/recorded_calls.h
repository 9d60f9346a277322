#pragma once
// Reads what a recording test driver library, already loaded by the driver
// link, has recorded, through its own extra entries.

#include <dlfcn.h>

#include <sstream>
#include <string>
#include <vector>

namespace q7341::testing {

inline std::vector<std::string> RecordedCalls(const std::string& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return {"<" + library + " is not loaded>"};
  using Recorded = const char* (*)();
  auto recorded = reinterpret_cast<Recorded>(dlsym(handle, "RecordedCalls"));
  std::vector<std::string> calls;
  std::istringstream lines(recorded());
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  dlclose(handle);
  return calls;
}

inline void ClearRecordedCalls(const std::string& library) {
  if (void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    reinterpret_cast<void (*)()>(dlsym(handle, "ClearRecordedCalls"))();
    dlclose(handle);
  }
}

}  // namespace q7341::testing
