#pragma once

#include <memory>
#include <string>

#include "frame_streamer.h"
#include "report.h"
#include "sacn_packet.h"
#include "sacn_settings.h"

namespace q7341d {

/// This machine's identity for its sACN component identifier: the same on
/// every run, without asking the user (Windows' machine GUID, or the
/// system's machine id).
std::string MachineIdentity();

/// Sends the interface's frames as sACN (E1.31) over UDP: to the universe's
/// multicast group (TTL 1: the local network only), or to the settings'
/// destination. Never waits on the network: a host name is looked up on a
/// thread of its own, a send that fails is told once, and the newest frame
/// goes again as soon as sending works. At the end of a session, the stream
/// is ended with three packets that say so.
std::unique_ptr<FrameSink> MakeSacnSink(const SacnSettings& settings, const sacn::Cid& cid,
                                        Reporter report);

}  // namespace q7341d
