#pragma once

#include <memory>

#include "ola_settings.h"
#include "output.h"

namespace q7341d {

/// Streams the interface's frames to OLA: the settings' universe, on OLA at
/// 127.0.0.1. Reports connection problems on standard error, one line each.
std::unique_ptr<Output> MakeOlaOutput(const OlaSettings& settings);

}  // namespace q7341d
