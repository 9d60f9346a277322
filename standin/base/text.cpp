/*
 * Cuts a peer's text field at its first zero, then leaves cleaning and limiting to OneLine.
 */
#include "base/text.h"

#include <algorithm>
#include <string_view>

namespace q7341d {

std::string PeerText(std::span<const std::uint8_t> field, std::size_t most) {
  const auto end = std::find(field.begin(), field.end(), 0);
  // The length is explicit, as the field may lack a zero; 'a', 'b', 0, 'c' gives 2.
  const std::string_view bytes(reinterpret_cast<const char*>(field.data()),
                               static_cast<std::size_t>(end - field.begin()));
  return OneLine(bytes, most);
}

}  // namespace q7341d
