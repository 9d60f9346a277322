#pragma once

#include <memory>

#include "base/output.h"
#include "sacn/sacn_settings.h"
#include "stream/output_status.h"

namespace q7341d {

/// What sACN can know before its first level, without sending: the
/// networks it would send on.
SinkReport ProbeSacn(const SacnSettings& settings);

/// The stand-in's sACN output: `settings`' universe and priority, to its
/// destination or to the local network, as this program's own source
/// (ThisSource), by E1.31's transmission rules (SacnTiming).
/// What it does is kept in `status` for the panel; its sink is made at the
/// first level, ProbeSacn tells the status until then.
std::unique_ptr<Output> MakeSacnOutput(const SacnSettings& settings,
                                       std::shared_ptr<OutputStatus> status = nullptr);

}  // namespace q7341d
