// The sACN encoder against the layout of ANSI E1.31: every field of a
// data packet at its offset, with its size and value.

#include "sacn/sacn_packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace q7341d::sacn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// All octets differ, so a swapped, shifted or repeated one shows up in the comparison.
constexpr Cid kCid = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                      0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// The field of `size` octets at `offset`, as a big-endian number.
std::uint64_t Field(const std::vector<std::uint8_t>& packet, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  // Earlier octets move up by eight bits for each new one: 0x72 then 0x6e gives 0x726e. Past eight
  // octets the first ones would be shifted out, so wider fields need another check. Reading beyond
  // the packet throws through at().
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | packet.at(offset + i);
  return value;
}

TEST(SacnPacket, EveryFieldOfADataPacketIsWhereTheStandardPutsIt) {
  // Universe 1027 is 0x0403, two different nonzero octets; written in the wrong order it would
  // read as 772.
  DataStream stream(kCid, "Q7341 panel", 1027, 150);
  std::vector<std::uint8_t> slots(512);
  // The product wraps at 256 (slot 37 holds 259 - 256 = 3), and since 7 is odd, 256 slots in a row
  // all differ. A shift of the slot data can't go unnoticed.
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> packet = stream.Next(slots, 0);
  // 126 octets up to and including the start code, then 512 slots. Fatal, because the checks below
  // index into the packet.
  ASSERT_EQ(packet.size(), 638u) << "a full universe's packet";

  struct Layout {
    const char* field;
    std::size_t offset;
    std::size_t size;
    std::uint64_t value;
  };
  // Each layer's length counts from its own flags field to the end of the packet, so the three
  // lengths are 622, 600 and 523, with 0x7 in the top four bits as flags.
  const Layout fields[] = {
      // Root layer.
      {"preamble size", 0, 2, 0x0010},
      {"post-amble size", 2, 2, 0x0000},
      {"ACN packet identifier", 4, 12, 0},  // checked below
      {"root flags and length", 16, 2, 0x7000 | (638 - 16)},
      {"root vector (VECTOR_ROOT_E131_DATA)", 18, 4, 0x00000004},
      {"CID", 22, 16, 0},  // checked below
      // Framing layer.
      {"framing flags and length", 38, 2, 0x7000 | (638 - 38)},
      {"framing vector (VECTOR_E131_DATA_PACKET)", 40, 4, 0x00000002},
      {"source name", 44, 64, 0},  // checked below
      {"priority", 108, 1, 150},
      {"synchronization address", 109, 2, 0},
      {"sequence number", 111, 1, 0},
      {"options", 112, 1, 0},
      {"universe", 113, 2, 1027},
      // DMP layer.
      {"DMP flags and length", 115, 2, 0x7000 | (638 - 115)},
      {"DMP vector (VECTOR_DMP_SET_PROPERTY)", 117, 1, 0x02},
      {"address type and data type", 118, 1, 0xa1},
      {"first property address", 119, 2, 0x0000},
      {"address increment", 121, 2, 0x0001},
      {"property value count", 123, 2, 513},
      {"start code", 125, 1, 0},
  };
  for (const Layout& f : fields) {
    // Skips the three wide fields, which don't fit a 64-bit number. Narrow fields expected to be
    // zero, such as the options, are still compared.
    if (f.value == 0 && f.size > 8) continue;
    EXPECT_EQ(Field(packet, f.offset, f.size), f.value) << f.field << " at " << f.offset;
  }
  EXPECT_THAT(std::vector<std::uint8_t>(packet.begin() + 4, packet.begin() + 16),
              ElementsAre('A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0));
  EXPECT_THAT(std::vector<std::uint8_t>(packet.begin() + 22, packet.begin() + 38),
              ElementsAreArray(kCid));
  // Built from a range, the string keeps its null characters, so the comparison covers the padding
  // to the 64th octet as well.
  const std::string name(packet.begin() + 44, packet.begin() + 108);
  EXPECT_EQ(name, std::string("Q7341 panel") + std::string(64 - 11, '\0'))
      << "null-terminated and padded";
  EXPECT_THAT(std::vector<std::uint8_t>(packet.begin() + 126, packet.end()),
              ElementsAreArray(slots));
}

// One stream sends frames of different sizes, so lengths left over from an earlier frame would be
// noticed.
TEST(SacnPacket, TheSlotCountFollowsTheFrameAndTheLengthsFollowIt) {
  DataStream stream(kCid, "panel", 1, kDefaultPriority);
  for (const std::size_t slots : {std::size_t{1}, std::size_t{12}, std::size_t{512}}) {
    SCOPED_TRACE(slots);
    const auto packet = stream.Next(std::vector<std::uint8_t>(slots, 9), 0);
    EXPECT_EQ(packet.size(), kHeaderSize + slots);
    // The mask drops the flag bits and leaves the 12-bit length: a frame of one slot makes a
    // packet of 127 octets and a root length of 111.
    EXPECT_EQ(Field(packet, 16, 2) & 0x0fff, packet.size() - 16);
    EXPECT_EQ(Field(packet, 38, 2) & 0x0fff, packet.size() - 38);
    EXPECT_EQ(Field(packet, 115, 2) & 0x0fff, packet.size() - 115);
    // The start code counts as a property value, hence one more than the slots.
    EXPECT_EQ(Field(packet, 123, 2), 1 + slots);
  }
  // The 88 slots beyond 512 are dropped, and the packet has the size of a full universe again.
  EXPECT_EQ(stream.Next(std::vector<std::uint8_t>(600, 1), 0).size(), kHeaderSize + kMaxSlots)
      << "never more than a universe";
}

TEST(SacnPacket, TheSequenceNumberAndTheTerminatedOptionAreWhereTheyBelong) {
  // A const stream is enough because the caller passes the sequence number with each frame.
  // Keeping the count is the caller's duty.
  const DataStream stream(kCid, "panel", 1, kDefaultPriority);
  const std::vector<std::uint8_t> slots(4, 200);
  for (const int sequence : {0, 1, 128, 255}) {
    EXPECT_EQ(stream.Next(slots, static_cast<std::uint8_t>(sequence))[111], sequence);
    EXPECT_EQ(stream.Next(slots, static_cast<std::uint8_t>(sequence))[112], 0);
    // The terminated flag comes with the call and doesn't stick: the next turn of the loop finds
    // the options at 0 again.
    EXPECT_EQ(stream.Next(slots, static_cast<std::uint8_t>(sequence), true)[112],
              kStreamTerminated);
  }
}

// The encoder moves values to the nearest allowed one and doesn't refuse them: universe 0 goes out
// as 1, 64000 as 63999, priority 201 as 200.
TEST(SacnPacket, UniverseAndPriorityStayWithinTheirRanges) {
  struct Case {
    std::uint16_t universe;
    std::uint8_t priority;
    std::uint16_t sent_universe;
    std::uint8_t sent_priority;
  };
  const Case cases[] = {
      {1, 0, 1, 0},
      {63999, 200, 63999, 200},
      {0, 100, 1, 100},
      {64000, 201, 63999, 200},
      {65535, 255, 63999, 200},
  };
  for (const Case& c : cases) {
    DataStream stream(kCid, "panel", c.universe, c.priority);
    const auto packet = stream.Next(std::vector<std::uint8_t>(1, 0), 0);
    EXPECT_EQ(Field(packet, 113, 2), c.sent_universe) << c.universe;
    EXPECT_EQ(packet[108], c.sent_priority) << int{c.priority};
  }
  EXPECT_THAT(MulticastGroup(1), ElementsAre(239, 255, 0, 1));
  // The last two octets are the universe, high octet first: 249 x 256 + 255 = 63999.
  EXPECT_THAT(MulticastGroup(63999), ElementsAre(239, 255, 249, 255));
}

// The field has 64 octets and the last belongs to the terminator, so 63 of the 100 characters
// remain and offset 107 holds zero.
TEST(SacnPacket, ALongSourceNameIsCutAndStillTerminated) {
  DataStream stream(kCid, std::string(100, 'x'), 1, kDefaultPriority);
  const auto packet = stream.Next(std::vector<std::uint8_t>(1, 0), 0);
  EXPECT_EQ(std::string(packet.begin() + 44, packet.begin() + 107), std::string(63, 'x'));
  EXPECT_EQ(packet[107], 0);
}

TEST(SacnCid, NameBasedUuidsAreVersion5AndStable) {
  // Writes the high half of each octet first, the usual notation of published digests.
  const auto hex = [](const std::array<std::uint8_t, 20>& digest) {
    std::string text;
    for (const std::uint8_t byte : digest) {
      constexpr char kDigits[] = "0123456789abcdef";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    }
    return text;
  };
  const auto bytes = [](std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  // The empty message, a short one, and one of 56 octets. The last, with its end marker and eight
  // octets of length, comes to 65 and spills into a second 64-octet block.
  EXPECT_EQ(hex(Sha1(bytes(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex(Sha1(bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(Sha1(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // As RFC 4122's version 5 gives it (checked with another implementation).
  EXPECT_THAT(NameBasedCid("machine-1"),
              ElementsAre(0x8d, 0xab, 0x7a, 0x28, 0x8f, 0x89, 0x50, 0xe4, 0x89, 0xae, 0x29, 0xd5,
                          0x5c, 0xbf, 0xc5, 0x0d));
  // An sACN receiver tells sources apart by their CID, so one name has to give one CID each time,
  // and different names different ones.
  EXPECT_EQ(NameBasedCid("machine-1"), NameBasedCid("machine-1"));
  EXPECT_NE(NameBasedCid("machine-1"), NameBasedCid("machine-2"));
}

}  // namespace
}  // namespace q7341d::sacn
