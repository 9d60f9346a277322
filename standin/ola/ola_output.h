#pragma once

#include <functional>
#include <memory>

#include "base/output.h"
#include "ola/ola_settings.h"
#include "stream/output_status.h"

namespace q7341d {

/// What OLA's output can know before its first level, without OLA's
/// libraries: whether olad answers on its port.
SinkReport ProbeOla(const OlaSettings& settings);

/// Streams the interface's frames to OLA: the settings' universe, on OLA at
/// 127.0.0.1. Reports what goes wrong, one line each. OLA's module is loaded
/// on the first frame, beside this library's real file; `module_loaded` is
/// then called once, on the output's thread.
/// What it does is kept in `status` for the panel.
std::unique_ptr<Output> MakeOlaOutput(const OlaSettings& settings,
                                      std::function<void()> module_loaded,
                                      std::shared_ptr<OutputStatus> status = nullptr);

}  // namespace q7341d
