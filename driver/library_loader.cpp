#include "driver/library_loader.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>

#include "driver/windows_text.h"
#else
#include <dlfcn.h>
#include <link.h>
#include <locale.h>
#endif

namespace q7341 {
namespace {

#if defined(_WIN32)

using win32::Narrow;
using win32::Widen;

// The system's words for `code`, with "%1" filled with `name` and no other
// placeholder left: the messages are written for inserts that a loader
// never passes.
std::string SystemMessage(DWORD code, const std::string& name) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0) message = Narrow(std::wstring_view(buffer, length));
  LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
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
  return message.empty() ? "error " + std::to_string(code) : message;
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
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

// Reads `size` bytes at `offset` of `file`; false when they are not there.
bool ReadAt(HANDLE file, LONG offset, void* into, DWORD size) {
  DWORD read = 0;
  return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         ReadFile(file, into, size, &read, nullptr) && read == size;
}

// "32-bit" or "64-bit", from the machine field of a PE file's header; empty
// when the file cannot be read as one. (Windows' own file calls: the
// streams of the C++ library would double the program's size.)
std::string Architecture(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  IMAGE_DOS_HEADER dos{};
  std::uint32_t signature = 0;
  IMAGE_FILE_HEADER header{};
  const bool read = ReadAt(file, 0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                    ReadAt(file, dos.e_lfanew, &signature, sizeof signature) &&
                    signature == IMAGE_NT_SIGNATURE &&
                    ReadAt(file, dos.e_lfanew + static_cast<LONG>(sizeof signature), &header,
                           sizeof header);
  CloseHandle(file);
  if (!read) return {};
  switch (header.Machine) {
    case IMAGE_FILE_MACHINE_I386:
      return "32-bit";
    case IMAGE_FILE_MACHINE_AMD64:
    case IMAGE_FILE_MACHINE_ARM64:
      return "64-bit";
    default:
      return {};
  }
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
    error.not_found = code == ERROR_MOD_NOT_FOUND;
    error.reason = SystemMessage(code, name);
    if (code == ERROR_BAD_EXE_FORMAT) {
      // The vendor's 32-bit library beside the 64-bit panel, most likely:
      // say which panel can load it.
      const std::string architecture = Architecture(FindLikeTheLoader(wide));
      if (!architecture.empty() && architecture != kThisPanel) {
        error.reason = name + " is a " + architecture + " library; this panel is " + kThisPanel +
                       ": use the " + kOtherPanel + " panel";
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
    return Narrow(driver);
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
