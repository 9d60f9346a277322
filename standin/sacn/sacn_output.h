#pragma once

#include <memory>

#include "base/output.h"
#include "stream/output_status.h"
#include "sacn/sacn_settings.h"

namespace q7341d {

/// The stand-in's sACN output: `settings`' universe and priority, to its
/// destination or to the local network, as this program's own source
/// (ThisSource), by E1.31's transmission rules (SacnTiming).
/// What it does is kept in `status` for the panel.
std::unique_ptr<Output> MakeSacnOutput(const SacnSettings& settings,
                                       std::shared_ptr<OutputStatus> status = nullptr);

}  // namespace q7341d
