#pragma once
// Text that comes from outside (a peer's names and reports, a system's
// error text) as the stand-in shows it: cleaned where it enters, once, to
// one line of valid UTF-8 (platform/utf8_text.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/utf8_text.h"

namespace q7341d {

using q7341::utf8::OneLine;
using q7341::utf8::Unshown;
using q7341::utf8::Utf8Length;

/// A text field of a peer's packet: up to its first zero (the whole span
/// when it has none), as one clean line of at most `most` characters.
std::string PeerText(std::span<const std::uint8_t> field, std::size_t most);

}  // namespace q7341d
