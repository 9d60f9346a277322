#include <algorithm>
#include <array>
#include <cctype>

#include "base/text.h"
#include "serial/serial_port.h"

namespace q7341d {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// A by-id name's words: its underscores are its spaces.
std::string Spaced(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return OneLine(spaced, 64);
}

}  // namespace

bool DmxLike(std::string_view maker, std::string_view product) {
  // The makers of USB DMX widgets, the words their products carry, and the
  // FTDI chips inside most of them.
  constexpr std::array<std::string_view, 9> kWords = {
      "enttec", "dmx", "dmxking", "eurolite", "ftdi", "ft232", "ft245", "usb pro", "usb-pro"};
  const std::string both = Lower(maker) + " " + Lower(product);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view word) { return both.find(word) != std::string::npos; });
}

std::optional<PortIdentity> IdentityOfById(std::string_view name) {
  // "usb-MAKER_PRODUCT_SERIAL-ifNN[-portN]"; the maker, product and serial
  // are the device's own strings, their blanks written as underscores.
  if (!name.starts_with("usb-")) return std::nullopt;
  name.remove_prefix(4);
  const std::size_t interface = name.rfind("-if");
  if (interface == std::string_view::npos || interface == 0) return std::nullopt;
  const std::string_view words = name.substr(0, interface);
  PortIdentity identity;
  const std::size_t last = words.rfind('_');
  if (last == std::string_view::npos) {
    identity.product = Spaced(words);
  } else {
    identity.serial = OneLine(words.substr(last + 1), 64);
    const std::string_view named = words.substr(0, last);
    const std::size_t first = named.find('_');
    identity.maker = Spaced(named.substr(0, first));
    if (first != std::string_view::npos) identity.product = Spaced(named.substr(first + 1));
  }
  identity.dmx_like = DmxLike(identity.maker, identity.product);
  return identity;
}

}  // namespace q7341d
