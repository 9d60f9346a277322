#include "driver/library_loader.h"

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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
  const bool read =
      ReadAt(file, 0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
      ReadAt(file, dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE &&
      ReadAt(file, dos.e_lfanew + static_cast<LONG>(sizeof signature), &header, sizeof header);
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

// A section of a PE file: where its bytes lie in the file and in memory.
struct Section {
  DWORD address;
  DWORD size;
  DWORD offset;
};

// The file offset of the image address `rva`; 0 when no section holds it.
LONG FileOffset(const std::vector<Section>& sections, DWORD rva) {
  for (const Section& section : sections) {
    if (rva >= section.address && rva - section.address < section.size) {
      return static_cast<LONG>(section.offset + (rva - section.address));
    }
  }
  return 0;
}

// The libraries that a PE file imports, by name, as its import table lists
// them; empty when the file cannot be read as one.
std::vector<std::string> ImportedLibraries(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::vector<std::string> names;
  IMAGE_DOS_HEADER dos{};
  std::uint32_t signature = 0;
  IMAGE_FILE_HEADER header{};
  WORD magic = 0;
  if (ReadAt(file, 0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
      ReadAt(file, dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE &&
      ReadAt(file, dos.e_lfanew + 4, &header, sizeof header) &&
      ReadAt(file, dos.e_lfanew + 4 + static_cast<LONG>(sizeof header), &magic, sizeof magic)) {
    const LONG optional = dos.e_lfanew + 4 + static_cast<LONG>(sizeof header);
    // The import table's entry among the data directories, by the
    // optional header's kind (PE32 or PE32+).
    const LONG directories = optional + (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 112 : 96);
    IMAGE_DATA_DIRECTORY imports{};
    std::vector<Section> sections;
    const LONG first_section = optional + header.SizeOfOptionalHeader;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section{};
      if (!ReadAt(file, first_section + i * static_cast<LONG>(sizeof section), &section,
                  sizeof section)) {
        break;
      }
      sections.push_back({section.VirtualAddress,
                          std::max(section.Misc.VirtualSize, section.SizeOfRawData),
                          section.PointerToRawData});
    }
    if (ReadAt(file, directories + IMAGE_DIRECTORY_ENTRY_IMPORT * 8, &imports, sizeof imports)) {
      const LONG table = FileOffset(sections, imports.VirtualAddress);
      IMAGE_IMPORT_DESCRIPTOR entry{};
      for (LONG at = table; table != 0 && names.size() < 256; at += sizeof entry) {
        if (!ReadAt(file, at, &entry, sizeof entry) || entry.Name == 0) break;
        char name[256] = {};
        DWORD read = 0;
        const LONG name_at = FileOffset(sections, entry.Name);
        if (name_at == 0 ||
            SetFilePointer(file, name_at, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
            !ReadFile(file, name, sizeof name - 1, &read, nullptr) || read == 0) {
          break;
        }
        names.emplace_back(name);
      }
    }
  }
  CloseHandle(file);
  return names;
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
