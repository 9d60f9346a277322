#include "driver/library_loader.h"

#if defined(_WIN32)
#include <windows.h>

#include "driver/windows_text.h"
#else
#include <dlfcn.h>
#endif

namespace q7341 {
namespace {

#if defined(_WIN32)

using win32::Narrow;
using win32::Widen;

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0) {
    message = Narrow(std::wstring_view(buffer, length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
  }
  LocalFree(buffer);
  return message.empty() ? "error " + std::to_string(code) : message;
}

class WindowsLoader final : public LibraryLoader {
 public:
  Handle Open(const std::string& name, std::string& error) const override {
    // The default dirs are the application's folder, System32 and folders
    // added with AddDllDirectory: never the current directory or PATH.
    HMODULE library =
        LoadLibraryExW(Widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) error = SystemMessage(GetLastError());
    return reinterpret_cast<Handle>(library);
  }

  Address Find(Handle library, const char* entry, std::string& error) const override {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), entry);
    if (address == nullptr) error = SystemMessage(GetLastError());
    return reinterpret_cast<Address>(address);
  }
};

using PlatformLoader = WindowsLoader;

#else

std::string LastDlError(const char* fallback) {
  const char* message = dlerror();
  return message != nullptr ? message : fallback;
}

class PosixLoader final : public LibraryLoader {
 public:
  Handle Open(const std::string& name, std::string& error) const override {
    dlerror();
    // RTLD_NOW: a library with unresolved symbols fails here, at the start,
    // rather than in the middle of a show.
    Handle library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) error = LastDlError("the library could not be loaded");
    return library;
  }

  Address Find(Handle library, const char* entry, std::string& error) const override {
    dlerror();
    void* address = dlsym(library, entry);
    if (address == nullptr) error = LastDlError("the entry has no address");
    return reinterpret_cast<Address>(address);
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
