#include "sacn_output.h"

#include "frame_streamer.h"
#include "report.h"
#include "sacn_identity.h"
#include "sacn_sink.h"

namespace q7341d {

std::unique_ptr<Output> MakeSacnOutput(const SacnSettings& settings) {
  return std::make_unique<FrameStreamer>(
      [settings] { return MakeSacnSink(settings, ThisSource(), &Report); }, SacnTiming(), &Report,
      &ProcessSaid());
}

}  // namespace q7341d
