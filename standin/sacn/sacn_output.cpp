#include "sacn/sacn_output.h"

#include "net/source_state.h"
#include "report/report.h"
#include "sacn/sacn_sink.h"
#include "stream/frame_streamer.h"

namespace q7341d {

std::unique_ptr<Output> MakeSacnOutput(const SacnSettings& settings,
                                       std::shared_ptr<OutputStatus> status) {
  return std::make_unique<FrameStreamer>(
      [settings] { return MakeSacnSink(settings, ThisSource(), &Report); }, SacnTiming(), &Report,
      &ProcessSaid(), std::move(status));
}

}  // namespace q7341d
