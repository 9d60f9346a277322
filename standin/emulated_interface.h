#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/output.h"

namespace q7341d {

inline constexpr std::int32_t kUniverseSize = 512;
inline constexpr std::int32_t kMaxLevel = 255;

/// The light controller as the driver entries see it: a 512-slot universe
/// and a channel count of 512 at every start, and a started flag. Calls
/// outside their ranges, and calls while stopped, are ignored.
class EmulatedInterface {
 public:
  /// Makes the output for a session; called at every start.
  using OutputFactory = std::function<std::unique_ptr<Output>()>;

  explicit EmulatedInterface(OutputFactory make_output) : m_make_output(std::move(make_output)) {}
  EmulatedInterface(const EmulatedInterface&) = delete;
  EmulatedInterface& operator=(const EmulatedInterface&) = delete;
  ~EmulatedInterface() { Stop(); }

  /// Starts a fresh session with an output of its own. When the output
  /// cannot be made or started, the exception propagates and the interface
  /// stays stopped.
  void Start();
  void Stop();
  /// Stop, as the process ends (Output::StopAtExit).
  void StopAtExit();
  /// A started interface ends its output, as the output's standard asks,
  /// and goes on with a new one (made anew, from the settings as they are
  /// now), which sends the current levels at once.
  void Renew();
  /// Sets `channel` (1 to 512) to `level` (0 to 255).
  void SetData(std::int32_t channel, std::int32_t level);
  /// Sends channels 1 to `count` (1 to 512).
  void SetChannelCount(std::int32_t count);
  /// In a child process after fork(): lets the parent's output go without
  /// waiting on it. With `carry_on`, a started interface goes on with a
  /// fresh output of its own, which sends the current frame; without, it
  /// stops.
  void AfterFork(bool carry_on);

  bool Started() const { return m_started; }
  std::int32_t ChannelCount() const { return m_channel_count; }
  /// Slots 1 to the channel count.
  std::span<const std::uint8_t> Frame() const;

 private:
  void Publish();

  OutputFactory m_make_output;
  std::unique_ptr<Output> m_output;
  std::array<std::uint8_t, kUniverseSize> m_universe{};
  std::int32_t m_channel_count = kUniverseSize;
  bool m_started = false;
  bool m_levels_set = false;
};

}  // namespace q7341d
