#include "sacn/sacn_output.h"

#include "net/ipv4.h"
#include "net/network_adapters.h"
#include "net/source_state.h"
#include "report/report.h"
#include "sacn/sacn_packet.h"
#include "sacn/sacn_sink.h"
#include "stream/frame_streamer.h"

namespace q7341d {

SinkReport ProbeSacn(const SacnSettings& settings) {
  SinkReport report;
  if (!settings.destination.empty() &&
      DottedDecimal(settings.destination) != sacn::MulticastGroup(settings.universe)) {
    const std::string& to = settings.destination;
    report.line = "sACN: ready to send to " + (to.size() <= 16 ? to : std::string("one receiver"));
    report.short_line = "sACN: ready";
    return report;
  }
  const std::vector<NetworkAdapter> up =
      EachAdapterOnce(ChooseAdapters(MulticastAdapters(), settings.adapter));
  if (up.empty()) {
    report.short_line = "sACN: no network";
    if (settings.adapter.empty()) {
      report.line = "sACN: no network";
      report.problem = "no network adapter is up";
      report.fix = "connect this PC to the lighting network";
    } else {
      report.line = "sACN: network not up";
      report.problem = "no network adapter " + settings.adapter + " is up";
      report.fix =
          "connect " + settings.adapter + ", or choose another sACN network in this window";
    }
    return report;
  }
  report.line = up.size() == 1 && up.front().name.size() <= 20
                    ? "sACN: ready on " + up.front().name
                    : "sACN: ready on " + std::to_string(up.size()) + " networks";
  report.short_line = "sACN: ready";
  report.details.push_back("sends on " + DescribeAdapters(up) + " from the first level on");
  return report;
}

std::unique_ptr<Output> MakeSacnOutput(const SacnSettings& settings,
                                       std::shared_ptr<OutputStatus> status) {
  return std::make_unique<FrameStreamer>(
      [settings] { return MakeSacnSink(settings, ThisSource(), &Report); }, SacnTiming(), &Report,
      &ProcessSaid(), std::move(status), [settings] { return ProbeSacn(settings); });
}

}  // namespace q7341d
