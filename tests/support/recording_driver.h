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

  /// The settings form, as SetSettings set it: nullopt by default.
  std::optional<std::string> DescribeSettings() override { return m_settings; }
  /// Keeps each change it is handed, and answers with SetSettingsReply's.
  std::optional<std::string> ChangeSettings(const std::string& changes) override {
    m_changes.push_back(changes);
    return m_settings_reply;
  }
  bool ReloadSettings() override { return std::exchange(m_reloaded, false); }
  void SetSettings(std::optional<std::string> form, std::optional<std::string> reply) {
    m_settings = std::move(form);
    m_settings_reply = std::move(reply);
  }
  /// The next ReloadSettings says the files were taken anew.
  void EditSettingsByHand() { m_reloaded = true; }
  const std::vector<std::string>& Changes() const { return m_changes; }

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
  std::optional<std::string> m_settings;
  std::optional<std::string> m_settings_reply;
  std::vector<std::string> m_changes;
  bool m_reloaded = false;
};

}  // namespace q7341::testing
