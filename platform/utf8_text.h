#pragma once
// Text from outside (a peer's names, a driver's status, a system's words)
// as it may be shown: valid UTF-8 on one line, so that nothing it carries
// can break a line, forge a field or reach a terminal as a command.
// Header-only, shared by the panel and the stand-in driver, which links
// nothing of the panel's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace q7341::utf8 {

/// What replaces each character that may not be shown: U+FFFD.
inline constexpr std::string_view kReplacement = "\xef\xbf\xbd";

namespace detail {

// The code point of the valid sequence of `length` bytes at `text`'s start.
inline std::uint32_t CodeOf(std::string_view text, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (length == 1) return byte(0);
  std::uint32_t code = byte(0) & (0xffu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code = code << 6 | (byte(i) & 0x3fu);
  return code;
}

inline bool UnshownCode(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029;
}

}  // namespace detail

/// The length of the valid UTF-8 sequence that `text` begins with; 0 when
/// it begins with none (a stray byte of another encoding, an overlong or
/// cut-short sequence, a surrogate).
inline std::size_t Utf8Length(std::string_view text) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  if (first < 0x80) return 1;
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
  }
  const std::uint32_t code = detail::CodeOf(text, length);
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xd800 && code < 0xe000;
  return overlong || surrogate || code > 0x10ffff ? 0 : length;
}

/// True when `character`, one valid UTF-8 sequence, is never shown as it
/// is: a control (C0 with tab and line feed, DEL, C1) or a line or
/// paragraph separator.
inline bool Unshown(std::string_view character) {
  return detail::UnshownCode(detail::CodeOf(character, character.size()));
}

/// `text` as valid UTF-8: every byte that is not part of a valid sequence
/// becomes U+FFFD, and with `one_line` every character that Unshown names
/// too; cut after `most` characters. Cleaning clean text changes nothing.
inline std::string Cleaned(std::string_view text, bool one_line,
                           std::size_t most = std::string_view::npos) {
  std::string clean;
  clean.reserve(std::min(text.size(), std::size_t{4096}));
  for (std::size_t characters = 0; !text.empty() && characters < most; ++characters) {
    const std::size_t length = Utf8Length(text);
    if (length == 0 || (one_line && detail::UnshownCode(detail::CodeOf(text, length)))) {
      clean += kReplacement;
      text.remove_prefix(std::max<std::size_t>(length, 1));
    } else {
      clean += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return clean;
}

/// One line of valid UTF-8, at most `most` characters (Cleaned).
inline std::string OneLine(std::string_view text, std::size_t most = std::string_view::npos) {
  return Cleaned(text, true, most);
}

}  // namespace q7341::utf8
