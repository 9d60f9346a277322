#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "control/device_driver.h"
#include "control/strip_bank.h"
#include "ui/settings_form.h"
#include "ui/status_line.h"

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

/// What the two windows do the same way: the window's event handlers, with
/// the driver's start and stop and the strip bank behind them, the faders'
/// names, and the notices about a driver that cannot be reached. Each window
/// wires its toolkit's events to the handlers.
class Panel {
 public:
  /// Reports every driver fault to `host` once, after the event that met it.
  Panel(StripView& view, PanelHost& host, DeviceDriver& driver);
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
  /// Reports nothing more: the host may be gone.
  ~Panel();

  /// The window is loaded: starts the device.
  void Form_Load();
  /// The window is gone: stops the device, last.
  void Form_Terminate();
  /// The start-address text changed: renumbers and renames the faders.
  void Text1_Change();
  /// Fader `index` changed position (arrow, track, key, wheel, end of a
  /// drag): sends its level.
  void VScroll1_Change(Index index);
  /// Fader `index`'s thumb is being dragged to a new position: sends its
  /// level.
  void VScroll1_Scroll(Index index);

  /// Names every fader after the channel it shows, for screen readers.
  void NameFaders();

  /// Where the levels go, as the driver tells it now; nullopt from a driver
  /// that cannot tell (the interface's own): its window shows no status
  /// line at all. A text that cannot be read is a problem the line says
  /// (kUnreadableStatus).
  std::optional<StatusView> Status();
  static constexpr char kUnreadableStatus[] = "the driver's status cannot be read";
  /// True once after Status found that the driver took its settings files
  /// anew (a hand edit): a form that shows them is out of date.
  bool TakeSettingsRenewed() { return std::exchange(m_settings_renewed, false); }

  /// The driver's settings as the details window shows them, to choose
  /// the outputs; nullopt from a driver that has none (the interface's
  /// own): the window then shows no form.
  std::optional<SettingsForm> Settings();
  /// Hands `values` (each field's id and its value now) back to the driver,
  /// which checks them by its own rules and takes them, or says why not.
  SettingsApplied ApplySettings(const SettingsForm& form,
                                const std::map<std::string, std::string>& values);

  /// "Channel N level", for the fader above `channel_text`.
  static std::string FaderName(std::string_view channel_text);
  /// The notice for `failure`, in the user's words.
  static std::string DriverNotice(const DriverFailure& failure);

 private:
  StripView& m_view;
  PanelHost& m_host;
  DeviceDriver& m_driver;
  StripBank m_bank;
  bool m_settings_renewed = false;
  bool m_status_asked = false;
};

}  // namespace q7341
