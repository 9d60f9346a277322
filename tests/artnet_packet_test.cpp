// Art-Net 4's packets as the standard lays them out, octet by octet.

#include "artnet/artnet_packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q7341d::artnet {
namespace {

using ::testing::ElementsAre;

std::uint64_t Field(const std::vector<std::uint8_t>& packet, std::size_t offset, std::size_t size,
                    bool low_first = false) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = low_first ? offset + size - 1 - i : offset + i;
    value = value << 8 | packet.at(at);
  }
  return value;
}

std::string Text(const std::vector<std::uint8_t>& packet, std::size_t offset) {
  return std::string(reinterpret_cast<const char*>(packet.data() + offset));
}

TEST(ArtNetPacket, AnArtDmxIsWhereTheStandardPutsIt) {
  const std::vector<std::uint8_t> slots = {10, 20, 30, 40};
  const std::vector<std::uint8_t> packet = Dmx(PortAddress::Of(1, 2, 3), 77, slots);
  ASSERT_EQ(packet.size(), 18u + 4u);
  EXPECT_EQ(Text(packet, 0), "Art-Net");
  struct Layout {
    const char* field;
    std::size_t offset;
    std::size_t size;
    std::uint64_t value;
    bool low_first;
  };
  const Layout fields[] = {
      {"OpCode (OpDmx), low byte first", 8, 2, 0x5000, true},
      {"ProtVer, high byte first", 10, 2, 14, false},
      {"Sequence", 12, 1, 77, false},
      {"Physical", 13, 1, 0, false},
      {"SubUni: Sub-Net and Universe", 14, 1, 0x23, false},
      {"Net", 15, 1, 1, false},
      {"Length, high byte first", 16, 2, 4, false},
  };
  for (const Layout& f : fields) {
    EXPECT_EQ(Field(packet, f.offset, f.size, f.low_first), f.value) << f.field;
  }
  EXPECT_THAT(std::vector<std::uint8_t>(packet.begin() + 18, packet.end()),
              ElementsAre(10, 20, 30, 40));
}

// An even length from 2 to 512: an odd channel count gets a zero slot more,
// and one channel goes as two.
TEST(ArtNetPacket, TheLengthIsEvenFromTwoTo512) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 2},     {1, 2},     {4, 4},    {5, 6},
                                                       {511, 512}, {512, 512}, {600, 512}};
  for (const auto& [slots, length] : cases) {
    SCOPED_TRACE(std::to_string(slots) + " slots");
    const auto packet = Dmx(PortAddress{0}, 1, std::vector<std::uint8_t>(slots, 9));
    EXPECT_EQ(Field(packet, 16, 2), length);
    ASSERT_EQ(packet.size(), 18 + length);
    for (std::size_t i = std::min(slots, std::size_t{512}); i < length; ++i) {
      EXPECT_EQ(packet[18 + i], 0) << "the slot that pads, " << i;
    }
  }
}

TEST(ArtNetPacket, AnArtPollAsksEveryNodeAndAnArtPollReplyIsAControllerWithoutPorts) {
  const std::vector<std::uint8_t> poll = Poll();
  ASSERT_EQ(poll.size(), kPollSize);
  EXPECT_EQ(Text(poll, 0), "Art-Net");
  EXPECT_EQ(Field(poll, 8, 2, true), kOpPoll);
  EXPECT_EQ(Field(poll, 10, 2), 14u);
  EXPECT_EQ(poll[12], 0) << "Flags: not targeted, no diagnostics";
  EXPECT_EQ(OpCode(poll), kOpPoll);

  Controller controller;
  controller.address = {10, 41, 1, 1};
  controller.short_name = "q7341-demo";
  controller.long_name = "q7341-demo on DESK-7";
  const std::vector<std::uint8_t> reply = PollReply(controller);
  ASSERT_EQ(reply.size(), kPollReplySize);
  EXPECT_EQ(Field(reply, 8, 2, true), kOpPollReply);
  EXPECT_THAT(std::vector<std::uint8_t>(reply.begin() + 10, reply.begin() + 14),
              ElementsAre(10, 41, 1, 1));
  EXPECT_EQ(Field(reply, 14, 2, true), kPort) << "Port 0x1936, low byte first";
  EXPECT_EQ(Text(reply, 26), "q7341-demo");
  EXPECT_EQ(Text(reply, 44), "q7341-demo on DESK-7");
  EXPECT_EQ(Field(reply, 172, 2), 0u) << "NumPorts: none of its own";
  EXPECT_EQ(reply[200], 0x01) << "Style: a controller";
  EXPECT_THAT(std::vector<std::uint8_t>(reply.begin() + 207, reply.begin() + 211),
              ElementsAre(10, 41, 1, 1))
      << "BindIp";
  EXPECT_EQ(reply[211], 1) << "BindIndex: the root device";
  EXPECT_NE(reply[212] & 0x08, 0) << "Status2: 15-bit Port-Addresses";
  // Its own reply reads back as a node without outputs.
  const std::optional<NodeReply> read = ParsePollReply(reply);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->outputs.empty());
  EXPECT_EQ(read->short_name, "q7341-demo");
}

// A node's reply: each port that outputs DMX512 is at Net:Sub-Net:SwOut,
// each that inputs it at Net:Sub-Net:SwIn.
TEST(ArtNetPacket, ANodesReplyNamesThePortAddressesItOutputs) {
  Controller node;
  node.address = {10, 41, 2, 2};
  node.short_name = "node";
  std::vector<std::uint8_t> reply = PollReply(node);
  reply[18] = 1;      // NetSwitch
  reply[19] = 2;      // SubSwitch
  reply[173] = 3;     // three ports
  reply[174] = 0x80;  // outputs
  reply[175] = 0x40;  // an input only
  reply[176] = 0xc0;  // both
  reply[187] = 6;     // SwIn
  reply[188] = 7;
  reply[190] = 3;     // SwOut
  reply[191] = 4;
  reply[192] = 5;
  reply[211] = 2;  // BindIndex
  const std::optional<NodeReply> read = ParsePollReply(reply);
  ASSERT_TRUE(read);
  EXPECT_THAT(read->outputs, ElementsAre(PortAddress::Of(1, 2, 3), PortAddress::Of(1, 2, 5)));
  EXPECT_THAT(read->inputs, ElementsAre(PortAddress::Of(1, 2, 6), PortAddress::Of(1, 2, 7)));
  EXPECT_EQ(read->bind_index, 2);

  const std::vector<std::uint8_t> shortest(reply.begin(), reply.begin() + kShortestPollReply);
  const std::optional<NodeReply> short_read = ParsePollReply(shortest);
  ASSERT_TRUE(short_read) << "207 octets are enough";
  EXPECT_EQ(short_read->outputs, read->outputs);
  EXPECT_EQ(short_read->bind_index, 0) << "no BindIndex in a short reply";
  EXPECT_FALSE(ParsePollReply(std::vector<std::uint8_t>(reply.begin(), reply.begin() + 206)));
  std::vector<std::uint8_t> foreign = reply;
  foreign[0] = 'a';
  EXPECT_FALSE(ParsePollReply(foreign)) << "not Art-Net";
  EXPECT_FALSE(ParsePollReply(Poll())) << "not a reply";
}

TEST(ArtNetPortAddress, ANumberOrNetSubNetUniverseInTheirRanges) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"0", 0},       {"1", 1},         {"32767", 32767},
      {"0:0:1", 1},   {"1:2:3", 0x123}, {"127:15:15", 32767},
      {"32768", {}},  {"128:0:0", {}},  {"1:16:0", {}},
      {"1:0:16", {}}, {"1:2", {}},      {"1:2:3:4", {}},
      {"-1", {}},     {"a", {}},        {"", {}},
      {"1.0", {}},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    const std::optional<PortAddress> address = ParsePortAddress(text);
    ASSERT_EQ(address.has_value(), value.has_value());
    if (address) {
      EXPECT_EQ(address->value, *value);
    }
  }
  EXPECT_EQ(DescribePortAddress(PortAddress::Of(1, 2, 3)), "1:2:3 (291)");
  EXPECT_EQ(DescribePortAddress(PortAddress{0}), "0:0:0 (0)");
}

}  // namespace
}  // namespace q7341d::artnet
