#pragma once
// Shared by the Windows tests that put files beside the test program.

#include <windows.h>

#include <filesystem>

namespace q7341::testing {

/// The folder the running test program is in: where its drivers are.
inline std::filesystem::path ProgramFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

}  // namespace q7341::testing
