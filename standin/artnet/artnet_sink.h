#pragma once

#include <memory>

#include "artnet/artnet_settings.h"
#include "net/source_state.h"
#include "report/report.h"
#include "stream/frame_streamer.h"

namespace q7341d {

/// Sends the interface's frames as Art-Net 4 does it, a controller with no
/// DMX ports of its own: polls every adapter's directed broadcast (or the
/// chosen adapter's) every 2.6 s, keeps a table of the nodes that answer, and
/// unicasts ArtDmx to every node that outputs the settings' Port-Address and
/// to nobody else; a node that answers no more polls is dropped after a few.
/// The settings' destination always gets the levels, and with broadcast,
/// every adapter's directed broadcast does. It answers every ArtPoll with an
/// ArtPollReply of its own. Its socket shares UDP port 6454 with other
/// programs; when the port cannot be had, one line says so and sending goes
/// on. Never waits on the network. One line names the nodes that get the
/// levels, and one more at each change. Numbers its packets 1 to 255 from
/// `source`, kept across runs.
std::unique_ptr<FrameSink> MakeArtNetSink(const ArtNetSettings& settings, SourceState& source,
                                          Reporter report);

/// How the stand-in streams Art-Net: a change at once, but no faster than a
/// DMX512 line carries the frame; after a change the frame twice more, a
/// frame time apart (the last level of a session lands even when one
/// datagram is lost); then, while nothing changes, once a second, well
/// within Art-Net's 4 s and before nodes that give up on a silent
/// controller after a few seconds do.
FrameStreamer::Timing ArtNetTiming();

}  // namespace q7341d
