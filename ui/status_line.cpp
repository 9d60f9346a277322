#include "ui/status_line.h"

namespace q7341 {

std::optional<StatusView> ParseStatus(std::string_view text) {
  constexpr std::string_view kHeader = "q7341d status 1\n";
  if (!text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  StatusView view;
  // "STATE<TAB>LINE" for each output, up to a blank line.
  while (!text.empty() && text.front() != '\n') {
    const std::size_t end = text.find('\n');
    const std::string_view entry = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t tab = entry.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    view.problem = view.problem || entry.substr(0, tab) == "problem";
    if (!view.line.empty()) view.line += " \u00b7 ";
    view.line += entry.substr(tab + 1);
  }
  if (!text.empty()) text.remove_prefix(1);  // the blank line
  view.details = text;
  return view;
}

}  // namespace q7341
