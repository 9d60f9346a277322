#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace q7341 {

/// Why a driver entry could not be called.
struct DriverFailure {
  std::string library;           ///< file name of the driver library
  std::string entry;             ///< the entry whose call was dropped
  std::string reason;            ///< the platform loader's own words
  bool library_missing = false;  ///< the library itself could not be loaded
  /// Set when a stand-in library took the place of the one that could not
  /// be loaded, or hides one: its file. Calls then go to the stand-in;
  /// nothing is dropped.
  std::string stand_in;
  /// Set when the stand-in was loaded although the interface's driver is
  /// installed: the driver's file, which is not used.
  std::string hidden_driver;
};

/// The lighting interface's driver: its four entries, with 32-bit signed
/// arguments by value. No entry gives a result.
class DeviceDriver {
 public:
  using FailureHandler = std::function<void(const DriverFailure&)>;

  virtual ~DeviceDriver() = default;

  /// Makes the interface ready to take data.
  virtual void StartDevice() = 0;
  /// Releases the interface.
  virtual void StopDevice() = 0;
  /// Sets `channel` (1 to 512) to `level` (0 to 255).
  virtual void SetData(std::int32_t channel, std::int32_t level) = 0;
  /// Makes the interface send channels 1 to `count`.
  virtual void SetChannelCount(std::int32_t count) = 0;

  /// Where calls that cannot reach the driver are reported, once per fault.
  /// A driver that cannot fail ignores it.
  virtual void SetFailureHandler(FailureHandler /*handler*/) {}

  /// Where the levels go, as the driver tells it (the stand-in does, the
  /// interface's own driver does not): its status text; nullopt from a
  /// driver that cannot tell.
  virtual std::optional<std::string> DescribeOutputs() { return std::nullopt; }

  /// The driver's settings as a window shows them (the stand-in's form);
  /// nullopt from a driver that has none to show.
  virtual std::optional<std::string> DescribeSettings() { return std::nullopt; }
  /// Hands back the values a user chose ("ID<TAB>VALUE" lines): the
  /// driver's reply, or nullopt from a driver that takes none.
  virtual std::optional<std::string> ChangeSettings(const std::string& /*changes*/) {
    return std::nullopt;
  }
  /// Lets the driver take its settings files anew when they were edited by
  /// hand; true when it did.
  virtual bool ReloadSettings() { return false; }

 protected:
  DeviceDriver() = default;
  DeviceDriver(const DeviceDriver&) = default;
  DeviceDriver& operator=(const DeviceDriver&) = default;
};

}  // namespace q7341
