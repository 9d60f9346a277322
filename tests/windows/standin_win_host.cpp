// A Windows host that loads the stand-in beside it and uses it as scripts
// and crashing programs do. Usage: standin_win_host MODE [ARGS]
//   exit               start, send 42, 200 ms later 43, and return from main
//                      without StopDevice: the system ends the stand-in's
//                      output thread before the stand-in hears of the exit
//   start-set-stop L   start, send L, stop at once
//   set-return L       start, send L and return from main at once, without
//                      StopDevice: the output thread may not even have its
//                      sink yet when the system ends it
//   hold L MS          start, send L, hold it MS milliseconds, stop
//   crash-at L MS      a short drag (100 to 109, 20 ms apart), then L held
//                      MS milliseconds, then the process is ended at once
//                      (TerminateProcess), as a crash ends it
//   thread-at-exit     a thread keeps calling SetData while main returns:
//                      Windows ends it, maybe inside the call, before the
//                      stand-in hears of the exit
//   settings-twice L   two sessions, each start, send L, stop; with
//                      Q7341_HOST_LOCK naming a file, it is held open
//                      without sharing during the first one only
//   script             commands on standard input (support/host_script.h)
// Levels go to channel 1; with Q7341_HOST_CHANNELS, the channel count is
// set after the start. Before the held level is set it prints "set L at
// MICROSECONDS" (the time since 1970, the clock that packet captures
// stamp), and once it is set, "holding"; with Q7341_HOST_UNTIL naming a
// file, the hold lasts until that file is there too (a minute at most);
// with Q7341_HOST_SET_AFTER=MS the level is set MS ms after the start, as a
// person moves a fader, and with Q7341_HOST_SET_WHEN naming a file only once
// that file is there. It prints "returning" before it returns. With
// Q7341_HOST_STATE_FOLDER set, LOCALAPPDATA is that (unset, when it is "-")
// before the stand-in loads: Wine sets it from the prefix otherwise.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host_script.h"

namespace {

using Entry = void();
using SetDataEntry = void(std::int32_t, std::int32_t);
using SetCountEntry = void(std::int32_t);

// Through void(*)(), as a loader's addresses are kept.
template <typename Function>
Function* Bind(HMODULE driver, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(driver, name)));
}

SetDataEntry* g_busy = nullptr;

// Microseconds since 1970, as the system's precise clock says.
long long EpochMicroseconds() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const long long ticks = static_cast<long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10;  // from 1601, in 100 ns
}

// Sets `level` on channel 1, saying when.
void SetLevel(SetDataEntry* set_data, std::int32_t level) {
  std::printf("set %d at %lld\n", static_cast<int>(level), EpochMicroseconds());
  std::fflush(stdout);
  set_data(1, level);
}

// Waits until the file that `variable` names is there, if it names one.
void WaitForFileOf(const wchar_t* variable) {
  const wchar_t* until = _wgetenv(variable);
  if (until == nullptr) return;
  for (int waited = 0; waited < 60000; waited += 10) {
    if (GetFileAttributesW(until) != INVALID_FILE_ATTRIBUTES) return;
    Sleep(10);
  }
}

DWORD WINAPI CallSetDataForEver(void*) {
  for (std::int32_t level = 0;; level = (level + 1) % 256) g_busy(1, level);
}

}  // namespace

int main(int argc, char** argv) {
  if (const wchar_t* folder = _wgetenv(L"Q7341_HOST_STATE_FOLDER")) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", std::wcscmp(folder, L"-") == 0 ? nullptr : folder);
  }
  if (argc < 2) return 1;
  const HMODULE driver = LoadLibraryW(L"q7341d.dll");
  if (driver == nullptr) {
    std::fprintf(stderr, "q7341d.dll did not load: error %lu\n", GetLastError());
    return 1;
  }
  auto* start = Bind<Entry>(driver, "StartDevice");
  auto* stop = Bind<Entry>(driver, "StopDevice");
  auto* set_data = Bind<SetDataEntry>(driver, "SetData");
  auto* set_count = Bind<SetCountEntry>(driver, "SetChannelCount");
  if (start == nullptr || stop == nullptr || set_data == nullptr || set_count == nullptr) {
    std::fprintf(stderr, "q7341d.dll lacks an entry\n");
    return 1;
  }
  const char* mode = argv[1];
  if (std::strcmp(mode, "script") == 0) {
    q7341::testing::HostEntries entries{start, stop, set_data, set_count};
    entries.describe = Bind<std::int32_t(char*, std::int32_t)>(driver, "DescribeOutputs");
    q7341::testing::RunHostScript(entries);
    std::printf("returning\n");
    return 0;
  }
  const int level = argc > 2 ? std::atoi(argv[2]) : 0;
  const DWORD hold = argc > 3 ? static_cast<DWORD>(std::atoi(argv[3])) : 0;
  if (std::strcmp(mode, "settings-twice") == 0) {
    const wchar_t* locked = _wgetenv(L"Q7341_HOST_LOCK");
    const HANDLE lock = locked == nullptr
                            ? INVALID_HANDLE_VALUE
                            : CreateFileW(locked, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (locked != nullptr && lock == INVALID_HANDLE_VALUE) return 3;
    for (int session = 0; session < 2; ++session) {
      start();
      set_data(1, level);
      stop();
      if (lock != INVALID_HANDLE_VALUE && session == 0) CloseHandle(lock);
    }
    std::printf("returning\n");
    return 0;
  }
  start();
  if (const char* channels = std::getenv("Q7341_HOST_CHANNELS")) set_count(std::atoi(channels));
  if (std::strcmp(mode, "exit") == 0) {
    set_data(1, 42);
    Sleep(200);
    set_data(1, 43);
  } else if (std::strcmp(mode, "set-return") == 0) {
    SetLevel(set_data, level);
    // The system ends the output thread wherever it is then: a spin of a
    // chosen length puts that at another point of its work.
    if (const char* spin = std::getenv("Q7341_HOST_RETURN_AFTER_US")) {
      const long long until = EpochMicroseconds() + std::atoll(spin);
      while (EpochMicroseconds() < until) {
      }
    }
  } else if (std::strcmp(mode, "start-set-stop") == 0) {
    SetLevel(set_data, level);
    stop();
  } else if (std::strcmp(mode, "hold") == 0 || std::strcmp(mode, "crash-at") == 0) {
    if (const char* after = std::getenv("Q7341_HOST_SET_AFTER")) {
      Sleep(static_cast<DWORD>(std::atoi(after)));
    }
    WaitForFileOf(L"Q7341_HOST_SET_WHEN");
    if (std::strcmp(mode, "crash-at") == 0) {
      for (std::int32_t drag = 100; drag < 110; ++drag) {
        set_data(1, drag);
        Sleep(20);
      }
    }
    SetLevel(set_data, level);
    std::printf("holding\n");
    std::fflush(stdout);
    Sleep(hold);
    WaitForFileOf(L"Q7341_HOST_UNTIL");
    if (std::strcmp(mode, "crash-at") == 0) TerminateProcess(GetCurrentProcess(), 9);
    stop();
  } else if (std::strcmp(mode, "thread-at-exit") == 0) {
    g_busy = set_data;
    CreateThread(nullptr, 0, &CallSetDataForEver, nullptr, 0, nullptr);
    Sleep(300);
  } else {
    return 2;
  }
  std::printf("returning\n");
  return 0;
}
