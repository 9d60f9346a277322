#pragma once

#include <memory>

#include "report/report.h"
#include "stream/frame_streamer.h"
#include "usb/usb_pro_sink.h"
#include "usb/usb_settings.h"

namespace q7341d {

/// Makes the DMX line itself on an Open DMX-kind cable (a bare serial chip
/// at 250,000 baud, 8N2), on the port the settings name: each frame a break
/// and a mark after break of the settings' lengths, timed by the port's own
/// calls, then start code 0 and 512 slots, at the settings' rate, steadily,
/// changed or not, from the output's own thread. A frame is never cut by
/// the next break. When the port goes away it is opened again every second.
std::unique_ptr<FrameSink> MakeOpenDmxSink(const UsbSettings& settings, Reporter report,
                                           SerialSystem system = {});

/// The streamer hands the frame over a little before each of the sink's
/// slots, which it keeps itself.
FrameStreamer::Timing OpenDmxTiming(const UsbSettings& settings);

}  // namespace q7341d
