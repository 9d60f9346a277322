#include "report.h"

#include <cstdio>

namespace q7341d {

void ReportOnStandardError(std::string_view line) {
  // stdio rather than iostream: no stream or locale set-up at load time.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace q7341d
