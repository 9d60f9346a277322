#pragma once

#include <memory>

#include "base/output.h"
#include "stream/output_status.h"
#include "stream/sink_state.h"
#include "usb/usb_settings.h"

namespace q7341d {

/// The stand-in's USB output: the widget the settings name or the first
/// one found, the USB Pro kind or the Open DMX kind as the settings say.
/// Until the first level no port is opened or written to: the probe tells
/// what the system lists. What it does is kept in `status` for the panel.
std::unique_ptr<Output> MakeUsbOutput(const UsbSettings& settings,
                                      std::shared_ptr<OutputStatus> status = nullptr);

/// What the USB output can tell before the first level, from the ports the
/// system lists alone.
SinkReport ProbeUsb(const UsbSettings& settings);

}  // namespace q7341d
