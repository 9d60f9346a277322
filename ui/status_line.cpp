#include "ui/status_line.h"

#include "platform/utf8_text.h"

namespace q7341 {
namespace {

// Far more than a line's few words and a details window's few dozen lines:
// whatever a driver returns, the window has a bounded text to show.
constexpr std::size_t kLongestLine = 1000;
constexpr std::size_t kLongestDetails = 64 * 1024;

}  // namespace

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
    if (view.line.size() >= kLongestLine) continue;
    if (!view.line.empty()) view.line += " \u00b7 ";
    view.line += utf8::OneLine(entry.substr(tab + 1), kLongestLine);
  }
  if (!text.empty()) text.remove_prefix(1);  // the blank line
  // Line by line: nothing but its line feeds breaks it up.
  while (!text.empty() && view.details.size() < kLongestDetails) {
    const std::size_t end = text.find('\n');
    view.details += utf8::OneLine(text.substr(0, end), kLongestLine);
    if (end == std::string_view::npos) break;
    view.details += '\n';
    text.remove_prefix(end + 1);
  }
  return view;
}

}  // namespace q7341
