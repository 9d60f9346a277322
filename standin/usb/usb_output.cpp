/*
 * Builds the USB output and tells what can be known of it before any level is sent. ProbeUsb
 * answers from the settings and from what the system lists: a named port is looked up by itself,
 * an Open DMX cable must have its port named, and otherwise the DMX-like ports are counted.
 * MakeUsbOutput gives a FrameStreamer the matching sink and timing, with ProbeUsb as its probe.
 */
#include "usb/usb_output.h"

#include <algorithm>

#include "report/report.h"
#include "serial/serial_port.h"
#include "stream/frame_streamer.h"
#include "usb/open_dmx_sink.h"
#include "usb/serial_words.h"
#include "usb/usb_pro_sink.h"

namespace q7341d {

SinkReport ProbeUsb(const UsbSettings& settings) {
  if (!settings.port.empty()) {
    if (!SerialPortPresent(settings.port)) {
      return CannotOpen(settings.port, OpenFailure::kNotThere, {});
    }
    SinkReport report{.line = settings.port.size() <= 24 ? "USB: ready on " + settings.port
                                                         : std::string("USB: ready"),
                      .short_line = "USB: ready"};
    report.details.push_back(DescribeUsbKind(settings.kind) + " on " + settings.port +
                             ", opened at the first level");
    return report;
  }
  if (settings.kind == UsbKind::kOpen) {
    return {.line = "USB: choose the cable's port",
            .short_line = "USB: no port",
            .problem = "an Open DMX cable cannot be found by asking",
            .fix = "choose its port in this window"};
  }
  std::vector<PortIdentity> ports = ListSerialPorts();
  // Other serial devices are dropped here, so they neither count in the line nor appear in the
  // details.
  std::erase_if(ports, [](const PortIdentity& port) { return !port.dmx_like; });
  if (ports.empty()) {
    return {.line = "USB: no widget plugged in",
            .short_line = "USB: no widget",
            .problem = "no USB DMX widget is plugged in",
            .fix = "plug the widget in: it is looked for again at each level"};
  }
  SinkReport report{.line = ports.size() == 1
                                ? std::string("USB: widget found")
                                : "USB: " + std::to_string(ports.size()) + " widgets found",
                    .short_line = "USB: found"};
  for (const PortIdentity& port : ports) {
    report.details.push_back("plugged in: " + WhatItIs(port) + " (" + ShortPortName(port) +
                             "), asked what it is at the first level");
  }
  return report;
}

std::unique_ptr<Output> MakeUsbOutput(const UsbSettings& settings,
                                      std::shared_ptr<OutputStatus> status) {
  const bool open_dmx = settings.kind == UsbKind::kOpen;
  // Both functions hold their own copy of the settings, since they can be called after the
  // caller's reference has ended. The kind is settled once, so the sink and the timing match.
  return std::make_unique<FrameStreamer>(
      [settings, open_dmx] {
        return open_dmx ? MakeOpenDmxSink(settings, &Report) : MakeUsbProSink(settings, &Report);
      },
      open_dmx ? OpenDmxTiming(settings) : UsbProTiming(), &Report, &ProcessSaid(),
      std::move(status), [settings] { return ProbeUsb(settings); });
}

}  // namespace q7341d
