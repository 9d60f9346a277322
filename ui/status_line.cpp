#include "ui/status_line.h"

#include <vector>

#include "platform/utf8_text.h"

namespace q7341 {
namespace {

// Far more than a line's few words and a details window's few dozen lines:
// whatever a driver returns, the window has a bounded text to show.
constexpr std::size_t kLongestField = 1000;
constexpr std::size_t kLongestDetails = 64 * 1024;
constexpr std::string_view kBetween = " \u00b7 ";

std::size_t Characters(std::string_view text) {
  std::size_t characters = 0;
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return characters;
}

struct Entry {
  bool problem = false;
  std::string line;
  std::string short_line;
};

// The outputs' words in one line that fits: one output's whole, or each
// output's few words, problems first, as many as fit and how many more.
std::string Compose(const std::vector<Entry>& entries) {
  if (entries.size() == 1) return entries.front().line;
  std::vector<const Entry*> ordered;
  for (const bool problem : {true, false}) {
    for (const Entry& entry : entries) {
      if (entry.problem == problem) ordered.push_back(&entry);
    }
  }
  std::string line;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const std::string& words = ordered[i]->short_line;
    const std::size_t left = ordered.size() - i - 1;
    const std::string rest =
        left == 0 ? "" : std::string(kBetween) + std::to_string(left) + " more";
    std::string next = line + (line.empty() ? "" : std::string(kBetween)) + words;
    const bool last = left == 0;
    if (!line.empty() && Characters(next) + (last ? 0 : Characters(rest)) > kStatusLineCharacters) {
      return line + std::string(kBetween) + std::to_string(left + 1) + " more";
    }
    line = std::move(next);
  }
  return line;
}

}  // namespace

std::optional<StatusView> ParseStatus(std::string_view text) {
  if (!text.starts_with("q7341d status 1\n") && !text.starts_with("q7341d status 2\n")) {
    return std::nullopt;
  }
  text.remove_prefix(text.find('\n') + 1);
  StatusView view;
  std::vector<Entry> entries;
  // "STATE<TAB>LINE<TAB>SHORT" for each output, up to a blank line.
  while (!text.empty() && text.front() != '\n') {
    const std::size_t end = text.find('\n');
    std::string_view entry = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t tab = entry.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    Entry read;
    read.problem = entry.substr(0, tab) == "problem";
    entry.remove_prefix(tab + 1);
    const std::size_t second = entry.find('\t');
    read.line = utf8::OneLine(entry.substr(0, second), kLongestField);
    read.short_line = second == std::string_view::npos
                          ? read.line
                          : utf8::OneLine(entry.substr(second + 1), kLongestField);
    if (read.short_line.empty()) read.short_line = read.line;
    view.problem = view.problem || read.problem;
    if (entries.size() < 64) entries.push_back(std::move(read));
  }
  if (entries.empty()) return std::nullopt;
  view.line = Compose(entries);
  if (!text.empty()) text.remove_prefix(1);  // the blank line
  // Line by line: nothing but its line feeds breaks it up.
  while (!text.empty() && view.details.size() < kLongestDetails) {
    const std::size_t end = text.find('\n');
    view.details += utf8::OneLine(text.substr(0, end), kLongestField);
    if (end == std::string_view::npos) break;
    view.details += '\n';
    text.remove_prefix(end + 1);
  }
  return view;
}

}  // namespace q7341
