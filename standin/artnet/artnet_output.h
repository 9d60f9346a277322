#pragma once

#include <memory>

#include "artnet/artnet_settings.h"
#include "base/output.h"
#include "stream/output_status.h"

namespace q7341d {

/// The stand-in's Art-Net output: `settings`' Port-Address, to the nodes
/// that ask for it (and the destination, and by broadcast when asked), as
/// this program's own controller (ThisSource), by ArtNetTiming's rules.
/// What it does is kept in `status` for the panel.
std::unique_ptr<Output> MakeArtNetOutput(const ArtNetSettings& settings,
                                         std::shared_ptr<OutputStatus> status = nullptr);

}  // namespace q7341d
