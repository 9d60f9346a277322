#pragma once

#include <memory>

#include "output.h"

namespace q7341d {

/// The Windows stand-in's output: sACN to the local network, with the
/// settings of q7341d.ini in the user's application-data folder
/// (%APPDATA%\q7341d) over those of one beside the stand-in, and the
/// Q7341D_SACN_* variables over both. Its sender's CID is this machine's.
std::unique_ptr<Output> MakeSacnOutput();

}  // namespace q7341d
