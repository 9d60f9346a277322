#pragma once
// Where the tests find the build's programs and the sources: the build
// names them relative to the test programs' own folder, so that no compile
// line holds a clone's own path and another clone's build takes its objects
// from the compiler cache.

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#include <climits>
#endif

namespace q7341::testing {

/// The folder the running program is in: the test programs' (and, on
/// Windows, their drivers').
inline std::filesystem::path ProgramFolder() {
#if defined(_WIN32)
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
#else
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::filesystem::current_path();
  return std::filesystem::path(std::string(path, static_cast<std::size_t>(length))).parent_path();
#endif
}

/// `relative`, a path the build gives relative to the test programs' folder.
inline std::string BuildPath(const char* relative) {
  return (ProgramFolder() / relative).lexically_normal().string();
}

/// `word` as one word of a POSIX shell's command, whatever it holds: a
/// clone's path may have blanks, quotes or any letter in it.
inline std::string ShellWord(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace q7341::testing
