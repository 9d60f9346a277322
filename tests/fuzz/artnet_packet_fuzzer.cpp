// libFuzzer target: any datagram as Art-Net, read by the controller's
// parsers. Checks properties, not just survival:
// - a reply parses only when it has the standard's 207 octets or more, and
//   then describes at most four ports of each kind, with 15-bit
//   Port-Addresses, and a short name within its field;
// - a poll is a poll only when its opcode says so and Flags is there.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "artnet/artnet_packet.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  const std::optional<std::uint16_t> opcode = OpCode(datagram);
  if (const std::optional<NodeReply> reply = ParsePollReply(datagram)) {
    if (size < kShortestPollReply || opcode != kOpPollReply) Fail("a reply too short", size);
    if (!InRange(reply->outputs) || !InRange(reply->inputs)) Fail("ports out of range", size);
    if (reply->short_name.size() > 17) Fail("a short name past its field", size);
  }
  if (IsPoll(datagram) && opcode != kOpPoll) Fail("a poll that is none", size);
  return 0;
}
