#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/report.h"
#include "serial/serial_port.h"
#include "stream/frame_streamer.h"
#include "usb/usb_settings.h"

namespace q7341d {

/// The system's serial ports, as a widget's sink uses them: replaced in
/// tests by ports that record every call.
struct SerialSystem {
  std::function<OpenedPort(const std::string& path, const LineSettings& line)> open =
      &OpenSerialPort;
  std::function<std::vector<PortIdentity>()> list = [] { return ListSerialPorts(); };
};

/// Sends the interface's frames to a USB Pro-kind widget, which makes the
/// DMX line itself and repeats its last frame: a label-6 message at each
/// change and, while nothing changes, once a second. The port is the one
/// the settings name, or the first widget found: only ports whose USB
/// identity is a DMX widget's (or its chip's) are looked at, each opened
/// alone (one another program holds is left alone) and asked a few short
/// questions (its parameters, serial number, maker and name); one that does
/// not answer is left alone until it is plugged in again. Each question is
/// followed by a frame. When the widget goes away it is looked for again
/// every second (the same serial number first) and gets the current frame
/// when it is back. Never waits on the port; a port that takes nothing
/// keeps only the newest frame. Says which widget it chose, and why it left
/// the others alone.
std::unique_ptr<FrameSink> MakeUsbProSink(const UsbSettings& settings, Reporter report,
                                          SerialSystem system = {});

/// A change at once, at most 40 a second (the widgets' own top rate), and
/// while nothing changes once a second: the widget repeats the frame
/// itself, so this is only in case it lost one.
FrameStreamer::Timing UsbProTiming();

}  // namespace q7341d
