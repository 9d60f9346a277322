// A Windows host that loads the stand-in beside it, sends a level, another
// 200 ms later, and returns from main without StopDevice: the system ends
// the stand-in's output thread before the stand-in hears of the exit.

#include <windows.h>

#include <cstdint>
#include <cstdio>

int main() {
  const HMODULE driver = LoadLibraryW(L"q7341d.dll");
  if (driver == nullptr) return 1;
  using Entry = void();
  using SetDataEntry = void(std::int32_t, std::int32_t);
  // Through void(*)(), as a loader's addresses are kept.
  auto* start =
      reinterpret_cast<Entry*>(reinterpret_cast<void (*)()>(GetProcAddress(driver, "StartDevice")));
  auto* set_data = reinterpret_cast<SetDataEntry*>(
      reinterpret_cast<void (*)()>(GetProcAddress(driver, "SetData")));
  if (start == nullptr || set_data == nullptr) return 1;
  start();
  set_data(1, 42);
  Sleep(200);
  set_data(1, 43);
  std::printf("returning\n");
  return 0;
}
