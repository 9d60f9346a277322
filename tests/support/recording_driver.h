#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "call_format.h"
#include "control/device_driver.h"
#include "printers.h"

namespace q7341::testing {

/// A driver that records every call as text and can report a failure the
/// way DriverLink does.
class RecordingDriver final : public DeviceDriver {
 public:
  void StartDevice() override { m_calls.push_back(FormatCall("StartDevice")); }
  void StopDevice() override { m_calls.push_back(FormatCall("StopDevice")); }
  void SetData(std::int32_t channel, std::int32_t level) override {
    m_calls.push_back(FormatCall("SetData", {channel, level}));
  }
  void SetChannelCount(std::int32_t count) override {
    m_calls.push_back(FormatCall("SetChannelCount", {count}));
  }
  void SetFailureHandler(FailureHandler handler) override { m_handler = std::move(handler); }
  /// What SetStatus set: nullopt, as the interface's own driver, by default.
  std::optional<std::string> DescribeOutputs() override { return m_status; }

  /// From now on, tells where the levels go with `text`, as the stand-in does.
  void SetStatus(std::optional<std::string> text) { m_status = std::move(text); }

  const std::vector<std::string>& Calls() const { return m_calls; }
  std::vector<std::string> TakeCalls() { return std::exchange(m_calls, {}); }

  /// Reports `failure` to the handler that the host set, if any.
  void Fail(const DriverFailure& failure) const {
    if (m_handler) m_handler(failure);
  }
  bool HasFailureHandler() const { return static_cast<bool>(m_handler); }

 private:
  std::vector<std::string> m_calls;
  FailureHandler m_handler;
  std::optional<std::string> m_status;
};

}  // namespace q7341::testing
