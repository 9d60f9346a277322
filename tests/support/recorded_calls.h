#pragma once
// Reads what a recording test driver library, already loaded by the driver
// link, has recorded, through its own extra entries.

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <sstream>
#include <string>
#include <vector>

namespace q7341::testing {

namespace internal {

// An entry of an already loaded library, or null.
inline void* LoadedEntry(const std::string& library, const char* entry) {
#if defined(_WIN32)
  HMODULE module = GetModuleHandleA(library.c_str());
  return module ? reinterpret_cast<void*>(GetProcAddress(module, entry)) : nullptr;
#else
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* address = dlsym(handle, entry);
  dlclose(handle);  // only drops the reference taken here
  return address;
#endif
}

}  // namespace internal

inline std::vector<std::string> RecordedCalls(const std::string& library) {
  auto* recorded =
      reinterpret_cast<const char* (*)()>(internal::LoadedEntry(library, "RecordedCalls"));
  if (recorded == nullptr) return {"<" + library + " is not loaded>"};
  std::vector<std::string> calls;
  std::istringstream lines(recorded());
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  return calls;
}

inline void ClearRecordedCalls(const std::string& library) {
  if (auto* clear =
          reinterpret_cast<void (*)()>(internal::LoadedEntry(library, "ClearRecordedCalls"))) {
    clear();
  }
}

}  // namespace q7341::testing
