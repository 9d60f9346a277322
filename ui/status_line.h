#pragma once
// The panel's status line, from what a driver tells of itself (the
// stand-in's DescribeOutputs): the same for every toolkit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace q7341 {

/// The status line shows this many characters at most, beside its icon: it
/// fits the window's width at every scale.
inline constexpr std::size_t kStatusLineCharacters = 40;

/// What the status line and its details window show.
struct StatusView {
  /// An output reports what stops it: the line says so in words, and shows
  /// a warning icon beside them.
  bool problem = false;
  /// One output's words; several outputs' fewer words, " · " between them,
  /// problems first, as many as fit kStatusLineCharacters and how many
  /// more there are.
  std::string line;
  /// Everything the driver tells, for the details window.
  std::string details;

  bool operator==(const StatusView&) const = default;
};

/// The view of a status text ("q7341d status 2", a line for each output,
/// "STATE<TAB>WORDS<TAB>FEWER WORDS", a blank line, the details; version 1
/// has no fewer words); nullopt when it is no such text. Whatever
/// the text holds, the view is valid UTF-8 of a bounded length, and its
/// line one line without a control character.
std::optional<StatusView> ParseStatus(std::string_view text);

}  // namespace q7341
