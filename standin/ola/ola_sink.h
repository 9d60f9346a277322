#pragma once
// The entry of the OLA module (libq7341d_ola), loaded by name at run time.

#include "ola/ola_settings.h"
#include "report/report.h"
#include "stream/frame_streamer.h"

#define Q7341D_OLA_SINK_API __attribute__((visibility("default")))

namespace q7341d {

inline constexpr char kOlaModuleName[] = "libq7341d_ola.so";
inline constexpr char kNewOlaSinkEntry[] = "q7341d_NewOlaSink";

/// Creates the OLA sink, which reports through `report`, each line once
/// while it stays true by the stand-in's memory `said`; the caller owns it.
/// Null when it cannot be made. `settings` and `report` are copied.
using NewOlaSinkEntry = FrameSink*(const OlaSettings* settings, const Reporter* report,
                                   LastSaid* said);

}  // namespace q7341d
