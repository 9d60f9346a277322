#include "sacn_output.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frame_streamer.h"
#include "platform/windows_text.h"
#include "report.h"
#include "sacn_settings.h"
#include "sacn_sink.h"

namespace q7341d {
namespace {

constexpr DWORD kLargestSettingsFile = 64 * 1024;

// The folder of this library's file: the portable zip's settings lie there.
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

// The user's own settings, in the roaming application-data folder.
std::wstring UserFolder() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + L"\\q7341d\\";
}

// The settings files that exist, the one beside the stand-in first.
std::vector<SettingsFile> SettingsFiles() {
  std::vector<SettingsFile> files;
  for (const std::wstring& folder : {OwnFolder(), UserFolder()}) {
    if (folder.empty()) continue;
    const std::wstring path = folder + L"q7341d.ini";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    std::string text(kLargestSettingsFile, '\0');
    DWORD read = 0;
    if (ReadFile(file, text.data(), kLargestSettingsFile, &read, nullptr)) {
      text.resize(read);
      files.push_back({q7341::win32::Narrow(path), std::move(text)});
    }
    CloseHandle(file);
  }
  return files;
}

}  // namespace

std::unique_ptr<Output> MakeSacnOutput() {
  std::vector<std::string> lines;
  const SacnSettings settings = ReadSacnSettings(
      SettingsFiles(), &std::getenv, [&](std::string_view line) { lines.emplace_back(line); });
  ReportSettings(lines);
  return std::make_unique<FrameStreamer>(
      [settings] { return MakeSacnSink(settings, ThisSource(), &Report); }, SacnTiming(), &Report,
      &ProcessSaid());
}

}  // namespace q7341d
