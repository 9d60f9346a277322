// What a controller makes of the datagrams that reach port 6454: replies
// from nodes into a bounded table of subscribers, polls to answer, its own
// replies known by what they say, and everything else skipped and counted.

#include "artnet/node_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/port_holders.h"
#include "net/udp.h"

namespace q7341d::artnet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Clock = NodeTable::Clock;

constexpr PortAddress kOurs = PortAddress::Of(0, 0, 1);

// A node's reply, as the standard lays it out, with one port of each kind
// in PortTypes (`output_at`, `input_at`: their Universe; -1 for none).
std::vector<std::uint8_t> Reply(const std::string& name, int output_at, int input_at = -1,
                                std::uint8_t bind_index = 1) {
  Controller node;
  node.short_name = name;
  std::vector<std::uint8_t> reply = PollReply(node);
  reply[173] = 1;  // NumPorts: one, whatever PortTypes says
  reply[200] = 0;  // Style: a node
  if (output_at >= 0) {
    reply[174] = 0x80;
    reply[190] = static_cast<std::uint8_t>(output_at);
  }
  if (input_at >= 0) {
    // On the fourth port: past NumPorts, still counted.
    reply[177] = 0x40;
    reply[189] = static_cast<std::uint8_t>(input_at);
  }
  reply[211] = bind_index;
  return reply;
}

TEST(NodeTable, NodesThatTakeOurPortAddressOnAnyPortAreSubscribersAndJoinOnce) {
  NodeTable table(kOurs);
  const Clock::time_point now{};
  const Ipv4Address a{10, 0, 0, 2}, b{10, 0, 0, 3}, c{10, 0, 0, 4};
  EXPECT_EQ(table.Take(Reply("out", 1), a, now), Heard::kJoined);
  EXPECT_EQ(table.Take(Reply("out", 1), a, now + 1s), Heard::kReply) << "joined once";
  EXPECT_EQ(table.Take(Reply("in", -1, 1), b, now), Heard::kJoined) << "an input port counts";
  EXPECT_EQ(table.Take(Reply("other", 2), c, now), Heard::kReply);
  // A second BindIndex of a subscribed node is not a second node.
  EXPECT_EQ(table.Take(Reply("out", 1, -1, 2), a, now), Heard::kReply);
  EXPECT_THAT(table.Subscribers(), ElementsAre(Subscriber{a, "out"}, Subscriber{b, "in"}));
  EXPECT_EQ(table.Devices(), 4u);
  // The other network's node (not ours to subscribe) only answers.
  EXPECT_EQ(table.Take(Reply("far", 1), Ipv4Address{10, 9, 0, 2}, now, false), Heard::kIgnored);
  // A node that moves to another Port-Address leaves; a silent one is forgotten.
  EXPECT_EQ(table.Take(Reply("in", -1, 3), b, now + 2s), Heard::kReply);
  table.Forget(now + 10s, 9s);
  EXPECT_THAT(table.Subscribers(), ElementsAre(Subscriber{a, "out"}));
  table.Forget(now + 20s, 9s);
  EXPECT_EQ(table.Devices(), 0u);
}

TEST(NodeTable, PollsAreAnsweredAndTheControllersOwnReplyIsKnownByWhatItSays) {
  NodeTable table(kOurs);
  const Ipv4Address self{10, 0, 0, 1};
  EXPECT_EQ(table.Take(Poll(), self, {}), Heard::kPoll) << "its own poll is answered too";
  Controller us;
  us.address = self;
  us.short_name = "q7341-demo";
  const std::vector<std::uint8_t> own = PollReply(us);
  table.OwnReply(own);
  EXPECT_EQ(table.Take(own, self, {}), Heard::kOwnReply);
  // A receiver on the same PC answers from the PC's own address: a node.
  EXPECT_EQ(table.Take(Reply("visualiser", 1), self, {}), Heard::kJoined);
  EXPECT_THAT(table.Subscribers(), ElementsAre(Subscriber{self, "visualiser"}));
}

// Every length of a cut reply, other protocol versions, a reply that claims
// 255 ports, and what is not Art-Net: skipped and counted, never taken.
TEST(NodeTable, WhatDoesNotParseIsSkippedAndCounted) {
  NodeTable table(kOurs);
  const Ipv4Address from{10, 0, 0, 9};
  const std::vector<std::uint8_t> whole = Reply("node", 1);
  std::uint64_t skipped = 0;
  for (std::size_t size = 0; size < kShortestPollReply; ++size) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    EXPECT_EQ(table.Take(cut, from, {}), Heard::kMalformed) << size << " octets";
    ++skipped;
  }
  for (const std::uint8_t version : {std::uint8_t{0}, std::uint8_t{13}}) {
    std::vector<std::uint8_t> poll = Poll();
    poll[11] = version;
    EXPECT_EQ(table.Take(poll, from, {}), Heard::kMalformed) << "ProtVer " << int{version};
    ++skipped;
  }
  EXPECT_EQ(table.Take(std::vector<std::uint8_t>(4000, 0xff), from, {}), Heard::kMalformed);
  ++skipped;
  EXPECT_EQ(table.Take(Dmx(kOurs, 1, std::vector<std::uint8_t>(4, 9)), from, {}), Heard::kIgnored);
  EXPECT_EQ(table.Skips().malformed, skipped);
  EXPECT_EQ(table.Devices(), 0u);

  std::vector<std::uint8_t> many = whole;
  many[172] = 0xff;
  many[173] = 0xff;
  std::fill(many.begin() + 174, many.begin() + 182, 0xc0);
  const std::optional<NodeReply> read = ParsePollReply(many);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->outputs.size(), kPortsPerReply) << "four ports a reply, whatever it claims";
  EXPECT_EQ(read->inputs.size(), kPortsPerReply);
  // Whole text fields without their terminator stay within the field.
  std::fill(many.begin() + 26, many.begin() + 44, 'x');
  EXPECT_EQ(ParsePollReply(many)->short_name, std::string(17, 'x'));
}

TEST(NodeTable, TheTableHasABound) {
  NodeTable table(kOurs);
  const std::vector<std::uint8_t> reply = Reply("node", 2);
  for (std::size_t i = 0; i < NodeTable::kMaxDevices; ++i) {
    const Ipv4Address from{10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    ASSERT_EQ(table.Take(reply, from, {}), Heard::kReply);
  }
  EXPECT_EQ(table.Take(reply, Ipv4Address{10, 2, 0, 1}, {}), Heard::kTableFull);
  EXPECT_EQ(table.Take(reply, Ipv4Address{10, 1, 0, 0}, {}), Heard::kReply) << "a known one stays";
  EXPECT_EQ(table.Devices(), NodeTable::kMaxDevices);
  EXPECT_EQ(table.Skips().table_full, 1u);
}

// A receive error is one datagram's (Windows reports an ICMP port
// unreachable of an earlier send on the next receive): the round goes on;
// only an empty socket ends it.
TEST(ReadDatagrams, AnErrorEndsNothingAndAnEmptySocketEndsTheRound) {
#if defined(_WIN32)
  const int kReset = WSAECONNRESET, kEmpty = WSAEWOULDBLOCK;
#else
  const int kReset = ECONNREFUSED, kEmpty = EAGAIN;
#endif
  const std::vector<int> script = {0, kReset, kReset, 0, kEmpty, 0};
  std::size_t next = 0, taken = 0;
  const auto receive = [&] {
    Received got;
    got.error = script.at(next++);
    return got;
  };
  EXPECT_EQ(ReadDatagrams(
                receive, [&](const Received&) { ++taken; }, 100),
            2u);
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(next, 5u) << "read up to the empty socket";
  next = 0;
  EXPECT_EQ(ReadDatagrams(
                receive, [](const Received&) {}, 2),
            1u)
      << "at most the limit";
  EXPECT_EQ(next, 2u);
}

TEST(UdpPortHolders, LinuxTablesAreReadByPortWithoutOurOwnSocket) {
  const char* table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode ref pointer drops\n"
      "  123: 00000000:1936 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 4711 2 0000000000000000 0\n"
      "  124: 0100007F:1936 00000000:0000 07 00000000:00000000 00:00000000 00000000   105        "
      "0 4712 2 0000000000000000 0\n"
      "  125: 00000000:15C0 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 4713 2 0000000000000000 0\n";
  using Inodes = std::vector<unsigned long>;
  EXPECT_EQ(UdpPortHolderInodes(table, 6454, 0), (Inodes{4711, 4712}));
  EXPECT_EQ(UdpPortHolderInodes(table, 6454, 4711), Inodes{4712}) << "ours aside";
  EXPECT_EQ(UdpPortHolderInodes(table, 5568, 0), Inodes{4713});
  EXPECT_EQ(UdpPortHolderInodes(table, 9999, 0), Inodes{});
  EXPECT_EQ(UdpPortHolderInodes("", 6454, 0), std::nullopt);
  EXPECT_EQ(UdpPortHolderInodes("not a table\nat all\n", 6454, 0), std::nullopt);
}

#if !defined(_WIN32)
// The system's own answer, for a port that this test holds itself, on
// IPv4 and on IPv6.
TEST(UdpPortHolders, ASocketOfAnotherIsSeenAndOurOwnIsNot) {
  const NetworkSession network;
  const Socket ours = NewUdpSocket();
  ASSERT_NE(ours, kNoSocket);
  const sockaddr_in any = SocketAddress({127, 0, 0, 1}, 0);
  ASSERT_EQ(bind(ours, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ASSERT_EQ(getsockname(ours, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  const auto port = ntohs(bound.sin_port);
  std::optional<UdpPortHolders> holders = OtherUdpPortHolders(port, ours);
  ASSERT_TRUE(holders);
  EXPECT_EQ(holders->ipv4, 0);
  EXPECT_TRUE(holders->ipv6.empty());
  holders = OtherUdpPortHolders(port, kNoSocket);
  ASSERT_TRUE(holders);
  EXPECT_EQ(holders->ipv4, 1);

  const int six = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (six >= 0) {
    const int on = 1;
    setsockopt(six, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_port = htons(port);
    if (bind(six, reinterpret_cast<const sockaddr*>(&any6), sizeof any6) == 0) {
      holders = OtherUdpPortHolders(port, ours);
      ASSERT_TRUE(holders);
      EXPECT_EQ(holders->ipv4, 0);
      EXPECT_EQ(holders->ipv6.size(), 1u) << "an IPv6 holder, known by its own identity";
    }
    close(six);
  }
  CloseSocket(ours);
}
#endif

}  // namespace
}  // namespace q7341d::artnet
