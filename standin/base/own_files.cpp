#include "base/own_files.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <dlfcn.h>
#endif

namespace q7341d {
namespace {

#if defined(_WIN32)
std::string FindOwnFolder() {
  HMODULE self = nullptr;
  wchar_t path[MAX_PATH];
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&FindOwnFolder), &self) ||
      GetModuleFileNameW(self, path, MAX_PATH) == 0) {
    return {};
  }
  const std::wstring file(path);
  return q7341::win32::Narrow(file.substr(0, file.find_last_of(L"\\/") + 1));
}

// A folder under the one that `variable` names.
UserFolder Under(const wchar_t* variable, const char* shown) {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(variable, folder, MAX_PATH);
  if (length == 0) return {{}, std::string(shown) + " is not set"};
  if (length >= MAX_PATH) return {{}, std::string(shown) + " is too long a path"};
  return {q7341::win32::Narrow(std::wstring_view(folder, length)) + "\\" + kStandInName, {}};
}
#else
std::string FindOwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&FindOwnFolder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string path = info.dli_fname;
  if (char* real = realpath(info.dli_fname, nullptr)) {
    path = real;
    std::free(real);
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// $XDG_variable/q7341d, or $HOME/below/q7341d; only absolute paths count.
UserFolder Under(const char* variable, const char* below) {
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') return {std::string(xdg) + "/" + kStandInName, {}};
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return {std::string(home) + "/" + below + "/" + kStandInName, {}};
  }
  return {{}, std::string("neither ") + variable + " nor HOME is set"};
}
#endif

// Made as the library loads, not on first use.
const std::string* const g_own_folder = new std::string(FindOwnFolder());

}  // namespace

const std::string& OwnFolder() { return *g_own_folder; }

#if defined(_WIN32)
void PinOwnLibrary() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&PinOwnLibrary), &self);
}

UserFolder SettingsFolder() { return Under(L"APPDATA", "APPDATA"); }
UserFolder StateFolder() { return Under(L"LOCALAPPDATA", "LOCALAPPDATA"); }
#else
UserFolder SettingsFolder() { return Under("XDG_CONFIG_HOME", ".config"); }
UserFolder StateFolder() { return Under("XDG_STATE_HOME", ".local/state"); }
#endif

}  // namespace q7341d
