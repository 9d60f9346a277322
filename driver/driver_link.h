#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "control/device_driver.h"
#include "driver/library_loader.h"

namespace q7341 {

/// The driver library's file name, in the platform's form.
#if defined(_WIN32)
inline constexpr char kDriverLibraryName[] = "q7341d.dll";
#elif defined(__APPLE__)
inline constexpr char kDriverLibraryName[] = "libq7341d.dylib";
#else
inline constexpr char kDriverLibraryName[] = "libq7341d.so";
#endif

/// Calls the driver library's entries, binding each by name on its first
/// call and keeping the binding for the rest of the run.
///
/// The library is looked up through the platform's ordinary search; only
/// when that finds none is a stand-in loaded, when one is set. When no
/// library can be loaded or an entry is missing, the call is dropped and the
/// fault is reported once to the failure handler; a failed binding is not
/// tried again. A stand-in that was loaded although the interface's driver
/// is installed is reported too, once. Not thread-safe: all calls come from
/// one thread.
class DriverLink final : public DeviceDriver {
 public:
  /// Told once which file the calls go to, and whether it is the stand-in.
  using LoadedHandler = std::function<void(const std::string& path, bool stand_in)>;

  /// `loader` must outlive the link.
  explicit DriverLink(std::string library_name = kDriverLibraryName,
                      const LibraryLoader* loader = &SystemLoader());
  DriverLink(const DriverLink&) = delete;
  DriverLink& operator=(const DriverLink&) = delete;
  // Never unloads the library: a driver may keep threads of its own running
  // until the process ends.
  ~DriverLink() override = default;

  void StartDevice() override;
  void StopDevice() override;
  void SetData(std::int32_t channel, std::int32_t level) override;
  void SetChannelCount(std::int32_t count) override;
  void SetFailureHandler(FailureHandler handler) override;
  /// The stand-in's own entry, bound by name like the others once the
  /// library is loaded; a library without it (the interface's own driver)
  /// gives nullopt, and nothing is reported.
  std::optional<std::string> DescribeOutputs() override;
  /// The stand-in's own settings entries, bound by name like
  /// DescribeOutputs; a library without them gives nullopt and false.
  std::optional<std::string> DescribeSettings() override;
  std::optional<std::string> ChangeSettings(const std::string& changes) override;
  bool ReloadSettings() override;

  /// The library to load, by its full path, where the search finds none.
  /// A library that is found but cannot be loaded is reported too, with
  /// the stand-in named in the report.
  void SetStandIn(std::string path) { m_stand_in = std::move(path); }
  void SetLoadedHandler(LoadedHandler handler) { m_loaded_handler = std::move(handler); }

  const std::string& LibraryName() const { return m_library_name; }

 private:
  enum Entry : std::size_t { kStartDevice, kStopDevice, kSetData, kSetChannelCount, kEntryCount };

  struct Binding {
    LibraryLoader::Address address = nullptr;
    bool failed = false;
  };

  // The entry's address, bound on first use; null when it cannot be reached.
  template <typename Function>
  Function* Bound(Entry entry) {
    return reinterpret_cast<Function*>(Bind(entry));
  }
  LibraryLoader::Address Bind(Entry entry);
  bool Load(Entry entry);
  void Report(Entry entry, std::string reason, bool library_missing, std::string stand_in = {},
              std::string hidden_driver = {});

  std::string m_library_name;
  std::string m_stand_in;
  const LibraryLoader* m_loader;
  LibraryLoader::Handle m_library = nullptr;
  bool m_library_failed = false;
  std::array<Binding, kEntryCount> m_bindings{};
  FailureHandler m_failure_handler;
  LoadedHandler m_loaded_handler;
  // The stand-in's own entries, which the interface's driver does not
  // have: looked up once the library is loaded, and never reported.
  enum Optional : std::size_t {
    kDescribeOutputs,
    kDescribeSettings,
    kChangeSettings,
    kReloadSettings,
    kOptionalCount
  };
  LibraryLoader::Address Optional(Optional entry);
  std::array<LibraryLoader::Address, kOptionalCount> m_optional{};
  std::array<bool, kOptionalCount> m_optional_looked_up{};
};

}  // namespace q7341
