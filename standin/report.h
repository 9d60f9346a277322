#pragma once

#include <functional>
#include <string_view>

namespace q7341d {

/// Where the stand-in's messages go: one line each, without its line feed.
using Reporter = std::function<void(std::string_view line)>;

/// Writes `line` and a line feed on standard error.
void ReportOnStandardError(std::string_view line);

}  // namespace q7341d
