#pragma once

#include <memory>

#include "net/source_state.h"
#include "report/report.h"
#include "sacn/sacn_settings.h"
#include "stream/frame_streamer.h"

namespace q7341d {

/// Sends the interface's frames as sACN (E1.31) over UDP: to the universe's
/// multicast group (by default, or named as the destination) on every
/// network adapter that is up (TTL 1: the local network only), or on the one
/// the settings choose, with universe discovery every 10 s there; or to the
/// settings' destination, that node only, by the system's route, and
/// nothing else anywhere. Adapters that come or go are picked up within
/// seconds. Never waits on the network: a host name is looked up on a
/// thread of the sink's own (again every second until it is found, then
/// every 10 s and after a send fails, so that a node's new address is
/// followed), a send that fails is told once, and the newest frame goes
/// again as soon as sending works. Numbers its packets from `source`. At
/// the end of a session, the stream is ended with three packets that say
/// so. Lines are said once while they stay true, by the process's memory.
std::unique_ptr<FrameSink> MakeSacnSink(const SacnSettings& settings, SourceState& source,
                                        Reporter report);

/// How the stand-in streams sACN: E1.31's transmission rules. No faster than
/// a DMX512 line carries the frame; after a change, the unchanged frame goes
/// twice more (three packets in all) a DMX frame time apart; then one
/// keep-alive every 900 ms (E1.31 asks for 800 to 1000) while nothing changes.
FrameStreamer::Timing SacnTiming();

}  // namespace q7341d
