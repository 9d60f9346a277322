// libFuzzer target: the controller's read path as a whole, a stream of
// datagrams from several addresses into the node table. The input is a
// list of records: one octet for the sender (its last address octet; the
// top bit marks a reply the controller sent itself, registered before it
// comes back), two for the length, then the datagram. Properties:
// - the table never grows past its bound;
// - each subscriber stands once, in address order;
// - a node joins only when its address was no subscriber and now is;
// - a datagram the controller sent itself is always its own.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "artnet/node_table.h"

namespace {

using namespace q7341d::artnet;
using q7341d::Ipv4Address;
using namespace std::chrono_literals;

[[noreturn]] void Fail(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

bool Subscribed(const NodeTable& table, const Ipv4Address& address) {
  const std::vector<Subscriber> subscribers = table.Subscribers();
  return std::any_of(subscribers.begin(), subscribers.end(),
                     [&](const Subscriber& node) { return node.address == address; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NodeTable table(PortAddress::Of(0, 0, 1));
  NodeTable::Clock::time_point now{};
  std::span<const std::uint8_t> input(data, size);
  while (input.size() >= 3) {
    const std::uint8_t sender = input[0];
    const std::size_t length = std::min<std::size_t>(input[1] << 8 | input[2], input.size() - 3);
    const std::span<const std::uint8_t> datagram = input.subspan(3, length);
    input = input.subspan(3 + length);
    const Ipv4Address from{10, 0, static_cast<std::uint8_t>(sender & 0x03),
                    static_cast<std::uint8_t>(sender & 0x7f)};
    const bool own = (sender & 0x80) != 0;
    if (own) table.OwnReply(datagram);
    const bool was = Subscribed(table, from);
    const Heard heard = table.Take(datagram, from, now, (sender & 0x40) == 0);
    if (own && OpCode(datagram) == kOpPollReply && ParsePollReply(datagram) &&
        heard != Heard::kOwnReply) {
      Fail("its own reply taken for a node's");
    }
    if (heard == Heard::kJoined && (was || !Subscribed(table, from))) Fail("a join that is none");
    if (table.Devices() > NodeTable::kMaxDevices) Fail("the table past its bound");
    const std::vector<Subscriber> subscribers = table.Subscribers();
    for (std::size_t i = 1; i < subscribers.size(); ++i) {
      if (!(subscribers[i - 1].address < subscribers[i].address)) Fail("subscribers out of order");
    }
    now += 700ms;
    table.Forget(now, 10s);
  }
  return 0;
}
