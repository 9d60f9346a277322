#pragma once
// A source's component identifier (CID): a UUID, made from a name so that
// the same name gives the same CID on every run.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace q7341d {

/// A component identifier, a UUID (E1.31 calls it the CID).
using Cid = std::array<std::uint8_t, 16>;

/// The UUID named by `name` (RFC 4122 version 5, SHA-1) in this program's
/// own namespace: the same name gives the same CID on every run.
Cid NameBasedCid(std::string_view name);

/// The SHA-1 digest of `data`.
std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> data);

}  // namespace q7341d
