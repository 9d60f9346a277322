#include "settings/settings_files.h"

#include <string_view>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/guest.h"
#endif

namespace q7341d {
namespace {

#if !defined(_WIN32)
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}
#endif

}  // namespace

#if defined(_WIN32)
namespace {

// The system's text for `error`, as a part of a line: no full stop.
std::string ErrorText(DWORD error) {
  std::string text = q7341::win32::SystemErrorText(error);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The folder of the stand-in's own file: the portable zip's settings lie
// there, and in an install the file beside the loaded q7341d.dll counts.
std::wstring OwnFolder() {
  HMODULE self = nullptr;
  wchar_t path[MAX_PATH];
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&OwnFolder), &self) ||
      GetModuleFileNameW(self, path, MAX_PATH) == 0) {
    return {};
  }
  const std::wstring file(path);
  return file.substr(0, file.find_last_of(L"\\/") + 1);
}

}  // namespace

std::vector<SettingsFile> ReadSettingsFiles() {
  std::vector<SettingsFile> files;
  std::vector<std::string> paths;
  if (const std::wstring own = OwnFolder(); !own.empty()) {
    paths.push_back(q7341::win32::Narrow(own) + kSettingsFileName);
  }
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    files.push_back({std::string("%APPDATA%\\q7341d\\") + kSettingsFileName, {}, false,
                     length == 0 ? "APPDATA is not set, so there is no such folder"
                                 : "APPDATA is too long a path"});
  } else {
    paths.push_back(q7341::win32::Narrow(std::wstring_view(folder, length)) + "\\q7341d\\" +
                    kSettingsFileName);
  }
  for (const std::string& path : paths) {
    const std::wstring wide = q7341::win32::Widen(path);
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    SettingsFile read{path, std::string(kLargestSettingsFile + 1, '\0')};
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;  // not there
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        read.error = "it is a folder, not a file";
      } else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        read.error = "another program holds it open without sharing (" + ErrorText(error) +
                     "); tried again at the next start";
      } else {
        read.error = ErrorText(error);
      }
      read.bytes.clear();
      files.push_back(std::move(read));
      continue;
    }
    DWORD size = 0;
    const bool ok =
        ReadFile(file, read.bytes.data(), static_cast<DWORD>(read.bytes.size()), &size, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
      read.bytes.clear();
      read.error = ErrorText(error);
      files.push_back(std::move(read));
      continue;
    }
    read.bytes.resize(size);
    read.cut = size > kLargestSettingsFile;
    if (read.cut) read.bytes.resize(kLargestSettingsFile);
    files.push_back(std::move(read));
  }
  return files;
}
#else
std::vector<SettingsFile> ReadSettingsFiles() {
  std::vector<SettingsFile> files;
  std::vector<std::string> paths = {std::string("/etc/q7341d/") + kSettingsFileName};
  std::string user = Variable("XDG_CONFIG_HOME");
  if (user.empty() && !Variable("HOME").empty()) user = Variable("HOME") + "/.config";
  if (user.empty()) {
    files.push_back({std::string("~/.config/q7341d/") + kSettingsFileName, {}, false,
                     "neither XDG_CONFIG_HOME nor HOME is set, so there is no such folder"});
  } else {
    paths.push_back(user + "/q7341d/" + kSettingsFileName);
  }
  for (const std::string& path : paths) {
    SettingsFile read{path, {}};
    const int fd =
        AboveStandardStreams(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // not there
      read.error = std::strerror(errno);
      files.push_back(std::move(read));
      continue;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
      read.error = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
      read.error = S_ISDIR(status.st_mode) ? "it is a folder, not a file" : "it is not a file";
    }
    if (!read.error.empty()) {
      close(fd);
      files.push_back(std::move(read));
      continue;
    }
    read.bytes.assign(kLargestSettingsFile + 1, '\0');
    std::size_t size = 0;
    while (size < read.bytes.size()) {
      const ssize_t got = ::read(fd, read.bytes.data() + size, read.bytes.size() - size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) read.error = std::strerror(errno);
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
    close(fd);
    read.bytes.resize(read.error.empty() ? size : 0);
    read.cut = size > kLargestSettingsFile;
    if (read.cut) read.bytes.resize(kLargestSettingsFile);
    files.push_back(std::move(read));
  }
  return files;
}
#endif

}  // namespace q7341d
