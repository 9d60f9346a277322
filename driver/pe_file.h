#pragma once
// What a PE file (a Windows program or DLL) says of itself, read as data:
// never loaded, never run. (Windows' own file calls: the streams of the
// C++ library would double the program's size.)

#include <windows.h>

#include <string>
#include <vector>

namespace q7341 {

/// "32-bit" or "64-bit", from the machine field of the file's header;
/// empty when the file cannot be read as a PE file.
std::string Architecture(const std::wstring& path);

/// The libraries the file imports, by name, as its import table lists
/// them; empty when the file cannot be read as a PE file.
std::vector<std::string> ImportedLibraries(const std::wstring& path);

}  // namespace q7341
