#include "net/cid.h"

#include <algorithm>
#include <vector>

namespace q7341d {
namespace {

// The namespace of this program's name-based CIDs (a random UUID).
constexpr Cid kCidNamespace = {0x66, 0xa7, 0x4e, 0x90, 0x69, 0x0a, 0x4b, 0xb5,
                               0xa8, 0xdf, 0x67, 0x17, 0x92, 0x56, 0x2d, 0x8d};

std::uint32_t RotateLeft(std::uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

}  // namespace

std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> data) {
  std::uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  std::vector<std::uint8_t> message(data.begin(), data.end());
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* word = &message[block + 4 * static_cast<std::size_t>(i)];
      w[i] = static_cast<std::uint32_t>(word[0]) << 24 | static_cast<std::uint32_t>(word[1]) << 16 |
             static_cast<std::uint32_t>(word[2]) << 8 | word[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f = 0;
      std::uint32_t k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const std::uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<std::uint8_t, 20> digest{};
  for (std::size_t i = 0; i < 20; ++i) {
    digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  }
  return digest;
}

Cid NameBasedCid(std::string_view name) {
  std::vector<std::uint8_t> input(kCidNamespace.begin(), kCidNamespace.end());
  input.insert(input.end(), name.begin(), name.end());
  const auto digest = Sha1(input);
  Cid cid{};
  std::copy_n(digest.begin(), cid.size(), cid.begin());
  cid[6] = static_cast<std::uint8_t>((cid[6] & 0x0f) | 0x50);  // version 5
  cid[8] = static_cast<std::uint8_t>((cid[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  return cid;
}

}  // namespace q7341d
