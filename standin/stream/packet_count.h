#pragma once
// Packets that left for one receiver: how many, how many a second lately,
// and when the last one went. Counted where a send succeeded, never where
// a frame was only handed on. Plain C++, no I/O; small enough to copy into
// each report.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace q7341d {

class PacketCount {
 public:
  using Clock = std::chrono::steady_clock;

  /// The rate is over this much of the recent past, or since the first
  /// packet when that is shorter (but never less than a second).
  static constexpr Clock::duration kWindow = std::chrono::seconds(5);

  /// A packet left at `at`.
  void Count(Clock::time_point at);
  std::uint64_t Total() const { return m_total; }
  std::optional<Clock::time_point> Last() const { return m_last; }
  /// Packets a second over the recent past, at `now`; 0 when none came.
  double PerSecond(Clock::time_point now) const;

 private:
  static constexpr Clock::duration kBucket = std::chrono::milliseconds(100);
  static constexpr std::size_t kBuckets = kWindow / kBucket;

  std::int64_t BucketOf(Clock::time_point at) const;

  std::uint64_t m_total = 0;
  std::optional<Clock::time_point> m_first;
  std::optional<Clock::time_point> m_last;
  // Packets in each tenth of a second, the newest at m_newest's place.
  std::array<std::uint32_t, kBuckets> m_buckets{};
  std::int64_t m_newest = 0;
};

}  // namespace q7341d
