#include "driver/library_loader.h"

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/pe_file.h"
#include "driver/windows_text.h"
#else
#include <dlfcn.h>
#include <link.h>
#include <locale.h>
#endif

namespace q7341 {
namespace {

// The words for a library that is there but needs one that is not, the same
// on every system. PATH and DEPENDENCY are left out where the loader cannot
// tell them.
std::string NeedsAMissingLibrary(const std::string& name, const std::string& path,
                                 const std::string& dependency) {
  std::string text = name + " is there";
  if (!path.empty()) text += " (" + path + ")";
  text += " but a library it needs is missing";
  if (!dependency.empty()) text += ": " + dependency;
  return text;
}

#if defined(_WIN32)

using win32::Narrow;
using win32::Widen;

// The system's words for `code`, with "%1" filled with `name` and no other
// placeholder left: the messages are written for inserts that a loader
// never passes.
std::string SystemMessage(DWORD code, const std::string& name) {
  std::string message = win32::SystemErrorText(code);
  for (std::size_t at = message.find('%'); at != std::string::npos; at = message.find('%', at)) {
    std::size_t end = at + 1;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    if (end == at + 1) {
      ++at;
      continue;
    }
    const std::string insert = message.compare(at, end - at, "%1") == 0 ? name : "";
    message.replace(at, end - at, insert);
    at += insert.size();
  }
  return message;
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// Where 32-bit libraries go on 64-bit Windows (SysWOW64); empty elsewhere.
std::wstring Wow64Folder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemWow64DirectoryW(buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// `path` as the user finds it: a 32-bit panel on 64-bit Windows sees
// SysWOW64 as its system folder, and names the real one.
std::wstring RealPath(const std::wstring& path) {
  BOOL wow64 = FALSE;
  const std::wstring system = SystemFolder();
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64 || system.empty() ||
      CompareStringOrdinal(path.c_str(), static_cast<int>(std::min(path.size(), system.size())),
                           system.c_str(), static_cast<int>(system.size()), TRUE) != CSTR_EQUAL) {
    return path;
  }
  return Wow64Folder() + path.substr(system.size());
}

#define Q7341_TEXT(name) Q7341_TEXT2(name)
#define Q7341_TEXT2(name) L## #name

// Our stand-in carries a resource of this name; no vendor's driver does.
bool IsStandIn(HMODULE module) {
  return FindResourceW(module, Q7341_TEXT(Q7341_STAND_IN_MARKER), MAKEINTRESOURCEW(10)) != nullptr;
}

// The same, for a file that is not loaded: read as data, never run.
bool IsStandInFile(const std::wstring& path) {
  const HMODULE data = LoadLibraryExW(path.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (data == nullptr) return false;
  const bool stand_in = IsStandIn(data);
  FreeLibrary(data);
  return stand_in;
}

std::wstring Folder(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The file the safe search would take: the program's folder, then the
// system folder.
std::wstring FindLikeTheLoader(const std::wstring& name) {
  wchar_t buffer[MAX_PATH];
  std::wstring candidates[2];
  if (GetModuleFileNameW(nullptr, buffer, MAX_PATH) > 0) candidates[0] = Folder(buffer) + name;
  if (const std::wstring system = SystemFolder(); !system.empty()) {
    candidates[1] = system + L"\\" + name;
  }
  for (const std::wstring& candidate : candidates) {
    if (!candidate.empty() && GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return candidate;
    }
  }
  return {};
}

// The first library that `path` imports and that the loader cannot find
// where it would look; empty when every one is there (or when a library
// further down is the one missing).
std::string FirstMissingImport(const std::wstring& path) {
  for (const std::string& name : ImportedLibraries(path)) {
    // API sets are names, not files.
    if (_strnicmp(name.c_str(), "api-ms-", 7) == 0 || _strnicmp(name.c_str(), "ext-ms-", 7) == 0) {
      continue;
    }
    const HMODULE found = LoadLibraryExW(
        Widen(name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (found == nullptr) return name;
    FreeLibrary(found);
  }
  return {};
}

constexpr const char* kThisPanel = sizeof(void*) == 8 ? "64-bit" : "32-bit";
constexpr const char* kOtherPanel = sizeof(void*) == 8 ? "x86" : "x64";

class WindowsLoader final : public LibraryLoader {
 public:
  Handle Open(const std::string& name, LoadError& error) const override {
    // The default dirs are the application's folder, System32 and folders
    // added with AddDllDirectory: never the current directory or PATH.
    const std::wstring wide = Widen(name);
    HMODULE library = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library != nullptr) return reinterpret_cast<Handle>(library);
    const DWORD code = GetLastError();
    error.reason = SystemMessage(code, name);
    // "Not found" also comes for a file that is there: one for the other
    // architecture in the system folder (the search passes over it), or one
    // whose own dependency is missing. Then the file says which.
    const std::wstring found = FindLikeTheLoader(wide);
    error.not_found = code == ERROR_MOD_NOT_FOUND && found.empty();
    // A 64-bit panel, and a 32-bit driver installed where 32-bit libraries
    // go: no search of this panel's looks there.
    if (error.not_found && sizeof(void*) == 8 && !Wow64Folder().empty()) {
      const std::wstring wow64 = Wow64Folder() + L"\\" + wide;
      if (GetFileAttributesW(wow64.c_str()) != INVALID_FILE_ATTRIBUTES &&
          Architecture(wow64) == "32-bit") {
        error.reason = name + " is in " + Narrow(Wow64Folder()) +
                       ", where 32-bit libraries go; this panel is 64-bit: use the x86 panel";
      }
    }
    if (!found.empty() && (code == ERROR_BAD_EXE_FORMAT || code == ERROR_MOD_NOT_FOUND)) {
      const std::string architecture = Architecture(found);
      if (!architecture.empty() && architecture != kThisPanel) {
        error.reason = Narrow(RealPath(found)) + " is a " + architecture +
                       " library; this panel is " + kThisPanel + ": use the " + kOtherPanel +
                       " panel";
      } else if (code == ERROR_MOD_NOT_FOUND) {
        error.reason = NeedsAMissingLibrary(name, Narrow(found), FirstMissingImport(found));
      }
    }
    return nullptr;
  }

  Address Find(Handle library, const char* entry, std::string& error) const override {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), entry);
    if (address == nullptr) error = SystemMessage(GetLastError(), entry);
    return reinterpret_cast<Address>(address);
  }

  std::string PathOf(Handle library) const override {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(library), path, MAX_PATH);
    return Narrow(std::wstring_view(path, length));
  }

  // The stand-in beside the panel comes first in the search: a driver in
  // the system folder is then never loaded.
  std::string HiddenDriver(Handle library, const std::string& name) const override {
    const auto module = static_cast<HMODULE>(library);
    const std::wstring system = SystemFolder();
    if (!IsStandIn(module) || system.empty()) return {};
    const std::wstring driver = system + L"\\" + Widen(name);
    if (GetFileAttributesW(driver.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    wchar_t loaded[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, loaded, MAX_PATH);
    if (CompareStringOrdinal(loaded, static_cast<int>(length), driver.c_str(),
                             static_cast<int>(driver.size()), TRUE) == CSTR_EQUAL ||
        IsStandInFile(driver)) {
      return {};
    }
    return Narrow(RealPath(driver));
  }
};

using PlatformLoader = WindowsLoader;

#else

// The loader's last error, in its own (C locale) words: they decide below
// whether a file was found at all.
std::string LastDlError(const char* fallback) {
  const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = c != static_cast<locale_t>(nullptr) ? uselocale(c) : nullptr;
  const char* message = dlerror();
  std::string text = message != nullptr ? message : fallback;
  if (c != static_cast<locale_t>(nullptr)) {
    uselocale(previous);
    freelocale(c);
  }
  return text;
}

class PosixLoader final : public LibraryLoader {
 public:
  Handle Open(const std::string& name, LoadError& error) const override {
    dlerror();
    // RTLD_NOW: a library with unresolved symbols fails here, at the start,
    // rather than in the middle of a show.
    Handle library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      error.reason = LastDlError("the library could not be loaded");
      // Not found: the loader names the library as it was asked for and
      // found no file. A file that was found is named by its path; a missing
      // dependency by its own name; a library of the wrong class, which the
      // search skips, by "wrong ELF class".
      error.not_found = name.find('/') == std::string::npos &&
                        error.reason.rfind(name + ": cannot open shared object file", 0) == 0;
      // A library it needs, named by the loader, is missing.
      const std::size_t missing = error.reason.find(": cannot open shared object file");
      if (!error.not_found && missing != std::string::npos &&
          error.reason.compare(0, missing, name) != 0) {
        error.reason = NeedsAMissingLibrary(name, {}, error.reason.substr(0, missing));
      }
    }
    return library;
  }

  Address Find(Handle library, const char* entry, std::string& error) const override {
    dlerror();
    void* address = dlsym(library, entry);
    if (address == nullptr) error = LastDlError("the entry has no address");
    return reinterpret_cast<Address>(address);
  }

  std::string PathOf(Handle library) const override {
    const link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
    return map->l_name;
  }
};

using PlatformLoader = PosixLoader;

#endif

}  // namespace

const LibraryLoader& SystemLoader() {
  static const PlatformLoader loader;
  return loader;
}

}  // namespace q7341
