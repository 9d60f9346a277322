#include "artnet/artnet_output.h"

#include "artnet/artnet_sink.h"
#include "net/source_state.h"
#include "report/report.h"
#include "stream/frame_streamer.h"

namespace q7341d {

std::unique_ptr<Output> MakeArtNetOutput(const ArtNetSettings& settings,
                                         std::shared_ptr<OutputStatus> status) {
  return std::make_unique<FrameStreamer>(
      [settings] { return MakeArtNetSink(settings, ThisSource(), &Report); }, ArtNetTiming(),
      &Report, &ProcessSaid(), std::move(status));
}

}  // namespace q7341d
