#include "settings/settings_files.h"

#include "base/own_files.h"
#include "base/system_error.h"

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

std::string UserSettingsPath() {
  const UserFolder user = SettingsFolder();
  if (user.path.empty()) return {};
#if defined(_WIN32)
  return user.path + "\\" + kSettingsFileName;
#else
  return user.path + "/" + kSettingsFileName;
#endif
}

#if defined(_WIN32)
std::vector<SettingsFile> ReadSettingsFiles() {
  std::vector<SettingsFile> files;
  std::vector<std::string> paths;
  if (!OwnFolder().empty()) paths.push_back(OwnFolder() + kSettingsFileName);
  const UserFolder user = SettingsFolder();
  if (user.path.empty()) {
    files.push_back({std::string("%APPDATA%\\q7341d\\") + kSettingsFileName,
                     {},
                     false,
                     user.error + ", so there is no such folder"});
  } else {
    paths.push_back(user.path + "\\" + kSettingsFileName);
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
        read.error = "another program holds it open without sharing (" +
                     ErrorText(static_cast<int>(error)) + "); tried again at the next start";
      } else {
        read.error = ErrorText(static_cast<int>(error));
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
      read.error = ErrorText(static_cast<int>(error));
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
  const UserFolder user = SettingsFolder();
  if (user.path.empty()) {
    files.push_back({std::string("~/.config/q7341d/") + kSettingsFileName,
                     {},
                     false,
                     user.error + ", so there is no such folder"});
  } else {
    paths.push_back(user.path + "/" + kSettingsFileName);
  }
  for (const std::string& path : paths) {
    SettingsFile read{path, {}};
    const int fd =
        AboveStandardStreams(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // not there
      read.error = ErrorText(errno);
      files.push_back(std::move(read));
      continue;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
      read.error = ErrorText(errno);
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
      if (got < 0) read.error = ErrorText(errno);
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
