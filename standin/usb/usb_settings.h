#pragma once

#include <cstdint>
#include <string>

#include "settings/settings_table.h"

namespace q7341d {

/// Which kind of USB DMX widget the port has.
enum class UsbKind {
  kAuto,  ///< the USB Pro kind, found by asking
  kPro,   ///< the USB Pro kind: a widget that makes the DMX frames itself
  kOpen,  ///< the Open DMX kind: a bare serial chip; the stand-in makes each frame
};

/// Where and how the stand-in drives a USB DMX widget.
struct UsbSettings {
  /// "/dev/ttyUSB0", a /dev/serial/by-id name, "COM5"; empty: the first
  /// widget found whose USB identity is a DMX widget's.
  std::string port;
  UsbKind kind = UsbKind::kAuto;
  /// The Open DMX kind's frames a second, its break and its mark after
  /// break in microseconds.
  int rate = 30;
  int break_us = 110;
  int mark_us = 16;

  static constexpr int kMostRate = 44;  // a full frame's length allows no more
  static constexpr int kShortestBreak = 92;
  static constexpr int kShortestMark = 12;
};

inline constexpr char kUsbPortVariable[] = "Q7341D_USB_PORT";
inline constexpr char kUsbKindVariable[] = "Q7341D_USB_KIND";

/// The USB keys (port, kind, rate, break, mark), port and kind with their
/// variables, read from the [USB] section into `settings`, which must
/// outlive the section. A port of "auto" means the first widget found.
SettingsSection UsbSection(UsbSettings& settings);

/// "the USB Pro kind", "the Open DMX kind", "a USB DMX widget".
std::string DescribeUsbKind(UsbKind kind);

}  // namespace q7341d
