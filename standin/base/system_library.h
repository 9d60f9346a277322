// Windows only: a function of a system library that the stand-in needs
// only once an output runs (the adapters, the UDP table, the USB ports),
// bound at its first use instead of with the stand-in, so that loading the
// stand-in beside a window costs that window nothing for them.
#pragma once

#include <windows.h>

#include <atomic>

namespace q7341d {

/// `name` in the system library `library` (loaded from the system folder
/// if the process has not loaded it yet), or nullptr when either is
/// missing: the caller then takes it as a call that failed. Bound once;
/// no lock, so a thread the system ended in here stops nobody.
template <typename Function>
class SystemFunction {
 public:
  constexpr SystemFunction(const wchar_t* library, const char* name)
      : m_library(library), m_name(name) {}

  Function* Get() {
    if (Function* bound = m_bound.load(std::memory_order_acquire)) return bound;
    HMODULE module = GetModuleHandleW(m_library);
    if (module == nullptr) {
      module = LoadLibraryExW(m_library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    if (module == nullptr) return nullptr;
    // Through void*: a FARPROC is cast to the function's own type.
    auto* bound =
        reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, m_name)));
    m_bound.store(bound, std::memory_order_release);
    return bound;
  }

 private:
  const wchar_t* m_library;
  const char* m_name;
  std::atomic<Function*> m_bound = nullptr;
};

}  // namespace q7341d
