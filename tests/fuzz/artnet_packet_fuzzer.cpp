// libFuzzer target: any datagram as Art-Net, read by the controller's
// parsers. Checks properties, not just survival:
// - a reply parses only when it has the standard's 207 octets or more, and
//   then describes at most four ports of each kind, with 15-bit
//   Port-Addresses, and names and a report that are clean lines (valid
//   UTF-8, no control character) within their fields' characters;
// - a poll is a poll only when its opcode says so and Flags is there.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "artnet/artnet_packet.h"
#include "base/text.h"

namespace {

using namespace q7341d::artnet;

[[noreturn]] void Fail(const char* property, std::size_t size) {
  std::fprintf(stderr, "property broken: %s (a datagram of %zu octets)\n", property, size);
  std::abort();
}

bool InRange(const std::vector<PortAddress>& ports) {
  for (const PortAddress& port : ports) {
    if (port.value > PortAddress::kLast) return false;
  }
  return ports.size() <= kPortsPerReply;
}

// One clean line of at most `most` characters.
bool Clean(const std::string& text, std::size_t most) {
  std::size_t characters = 0;
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return characters <= most && q7341d::OneLine(text) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  const std::optional<std::uint16_t> opcode = OpCode(datagram);
  if (const std::optional<NodeReply> reply = ParsePollReply(datagram)) {
    if (size < kShortestPollReply || opcode != kOpPollReply) Fail("a reply too short", size);
    if (!InRange(reply->outputs) || !InRange(reply->inputs)) Fail("ports out of range", size);
    if (!Clean(reply->short_name, 17)) Fail("a short name past its field, or not clean", size);
    if (!Clean(reply->long_name, 63)) Fail("a long name past its field, or not clean", size);
    if (!Clean(reply->report, 63)) Fail("a report past its field, or not clean", size);
  }
  if (IsPoll(datagram) && opcode != kOpPoll) Fail("a poll that is none", size);
  return 0;
}
