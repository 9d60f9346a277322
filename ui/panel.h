#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "control/device_driver.h"
#include "control/strip_bank.h"

namespace q7341 {

/// What each toolkit does its own way for the panel.
class PanelHost {
 public:
  virtual ~PanelHost() = default;

  /// Runs `work` once the event being handled has finished.
  virtual void PostAfterEvent(std::function<void()> work) = 0;
  /// Shows `text` in a notice that never blocks the window.
  virtual void ShowNotice(const std::string& text) = 0;
  /// Names fader `index` for screen readers.
  virtual void SetFaderName(Index index, const std::string& name) = 0;

 protected:
  PanelHost() = default;
  PanelHost(const PanelHost&) = default;
  PanelHost& operator=(const PanelHost&) = default;
};

/// What the two windows do the same way: the driver's start and stop, the
/// strip bank behind the events, the faders' names, and the notices about a
/// driver that cannot be reached.
class Panel {
 public:
  /// Reports every driver fault to `host` once, after the event that met it.
  Panel(StripView& view, PanelHost& host, DeviceDriver& driver);
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  /// The window is loaded: starts the device.
  void Load();
  /// The window is gone: stops the device, last.
  void Terminate();
  /// The start-address text changed: renumbers and renames the faders.
  void StartAddressChanged();
  /// Fader `index` moved (a change or a step of a drag): sends its level.
  void FaderMoved(Index index);

  /// "Channel N level", for the fader above `channel_text`.
  static std::string FaderName(std::string_view channel_text);
  /// The notice for `failure`, in the user's words.
  static std::string DriverNotice(const DriverFailure& failure);

 private:
  StripView& m_view;
  PanelHost& m_host;
  DeviceDriver& m_driver;
  StripBank m_bank;
};

}  // namespace q7341
