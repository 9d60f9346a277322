#include "settings/settings.h"

#include <string_view>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "guest.h"
#endif

namespace q7341d {
namespace {

constexpr char kKnownKeys[] = "(output, universe, priority, destination, interface)";

void TakeOutput(StandInSettings& settings, std::string_view value, const std::string& where,
                const Complain& complain) {
  const std::string lower = [&] {
    std::string text(value);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  const std::string kept = settings.output == OutputKind::kSacn ? "sacn" : "ola";
  if (lower == "sacn") {
    settings.output = OutputKind::kSacn;
#if defined(_WIN32)
  } else if (lower == "ola") {
    complain(where + ": output=\"ola\": the stand-in for Windows sends sACN only; using sacn");
#else
  } else if (lower == "ola") {
    settings.output = OutputKind::kOla;
#endif
  } else {
    complain(where + ": output=\"" + Printable(value) + "\" is not ola or sacn; using " + kept);
  }
}

#if !defined(_WIN32)
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}
#endif

}  // namespace

StandInSettings ReadStandInSettings(const std::vector<SettingsFile>& files,
                                    const std::function<const char*(const char*)>& lookup,
                                    const Reporter& report) {
  StandInSettings settings;
  SettingsComplaints complaints(report);
  for (const SettingsFile& file : files) {
    const Complain complain = [&](const std::string& line) { complaints.About(file.path, line); };
    for (const SettingLine& line : ParseSettingsFile(file, complaints)) {
      if (line.malformed) {
        complain(line.value);
        continue;
      }
      if (line.value.empty()) continue;
      if (!line.section.empty() && line.section != "sacn") continue;  // not ours
      if (line.section.empty() && line.key == "output") {
        TakeOutput(settings, line.value, line.where, complain);
      } else if (!TakeSacnSetting(settings.sacn, line.key, line.value, line.where, complain)) {
        complain(line.where + ": " + Printable(line.key) + ": no such setting " + kKnownKeys);
      }
    }
  }
  const Complain complain = [&](const std::string& line) {
    complaints.About("the environment", line);
  };
  if (const std::string value = EnvironmentValue(lookup, kOutputVariable); !value.empty()) {
    TakeOutput(settings, value, kOutputVariable, complain);
  }
  const std::pair<const char*, const char*> variables[] = {
      {kSacnUniverseVariable, "universe"},
      {kSacnPriorityVariable, "priority"},
      {kSacnDestinationVariable, "destination"},
      {kSacnInterfaceVariable, "interface"},
  };
  for (const auto& [variable, key] : variables) {
    const std::string value = EnvironmentValue(lookup, variable);
    if (!value.empty()) TakeSacnSetting(settings.sacn, key, value, variable, complain);
  }
  CheckSacnSettings(settings.sacn, complain);
  complaints.Finish();
  return settings;
}

#if defined(_WIN32)
namespace {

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

std::wstring UserFolder() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + L"\\q7341d\\";
}

}  // namespace

std::vector<std::string> SettingsPaths() {
  std::vector<std::string> paths;
  for (const std::wstring& folder : {OwnFolder(), UserFolder()}) {
    if (!folder.empty()) paths.push_back(q7341::win32::Narrow(folder) + kSettingsFileName);
  }
  return paths;
}

std::vector<SettingsFile> ReadSettingsFiles() {
  std::vector<SettingsFile> files;
  for (const std::string& path : SettingsPaths()) {
    const HANDLE file = CreateFileW(q7341::win32::Widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    SettingsFile read{path, std::string(kLargestSettingsFile + 1, '\0')};
    DWORD size = 0;
    const bool ok =
        ReadFile(file, read.bytes.data(), static_cast<DWORD>(read.bytes.size()), &size, nullptr);
    CloseHandle(file);
    if (!ok) continue;
    read.bytes.resize(size);
    read.cut = size > kLargestSettingsFile;
    if (read.cut) read.bytes.resize(kLargestSettingsFile);
    files.push_back(std::move(read));
  }
  return files;
}
#else
std::vector<std::string> SettingsPaths() {
  std::vector<std::string> paths = {std::string("/etc/q7341d/") + kSettingsFileName};
  std::string user = Variable("XDG_CONFIG_HOME");
  if (user.empty() && !Variable("HOME").empty()) user = Variable("HOME") + "/.config";
  if (!user.empty()) paths.push_back(user + "/q7341d/" + kSettingsFileName);
  return paths;
}

std::vector<SettingsFile> ReadSettingsFiles() {
  std::vector<SettingsFile> files;
  for (const std::string& path : SettingsPaths()) {
    const int fd =
        AboveStandardStreams(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd < 0) continue;
    SettingsFile read{path, std::string(kLargestSettingsFile + 1, '\0')};
    std::size_t size = 0;
    while (size < read.bytes.size()) {
      const ssize_t got = ::read(fd, read.bytes.data() + size, read.bytes.size() - size);
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
    close(fd);
    read.bytes.resize(size);
    read.cut = size > kLargestSettingsFile;
    if (read.cut) read.bytes.resize(kLargestSettingsFile);
    files.push_back(std::move(read));
  }
  return files;
}
#endif

}  // namespace q7341d
