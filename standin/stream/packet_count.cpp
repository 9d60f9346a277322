#include "stream/packet_count.h"

#include <algorithm>

namespace q7341d {

std::int64_t PacketCount::BucketOf(Clock::time_point at) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() /
         std::chrono::duration_cast<std::chrono::milliseconds>(kBucket).count();
}

void PacketCount::Count(Clock::time_point at) {
  const std::int64_t bucket = BucketOf(at);
  const auto slots = static_cast<std::int64_t>(kBuckets);
  if (m_total == 0) {
    m_newest = bucket;
  } else if (bucket > m_newest) {
    // The tenths that passed without a packet are emptied.
    for (std::int64_t passed = m_newest + 1; passed <= bucket && passed - m_newest <= slots;
         ++passed) {
      m_buckets[static_cast<std::size_t>(passed % slots)] = 0;
    }
    m_newest = bucket;
  }
  // A packet from a moment before the newest (a clock read a little early)
  // counts there, if it is still in the window.
  if (m_newest - bucket < slots) ++m_buckets[static_cast<std::size_t>(bucket % slots)];
  ++m_total;
  if (!m_first) m_first = at;
  if (!m_last || at > *m_last) m_last = at;
}

double PacketCount::PerSecond(Clock::time_point now) const {
  if (m_total == 0 || !m_first) return 0;
  const std::int64_t now_bucket = BucketOf(now);
  const auto slots = static_cast<std::int64_t>(kBuckets);
  std::uint64_t recent = 0;
  for (std::int64_t bucket = now_bucket - slots + 1; bucket <= std::min(now_bucket, m_newest);
       ++bucket) {
    if (m_newest - bucket >= slots || bucket < 0) continue;
    recent += m_buckets[static_cast<std::size_t>(bucket % slots)];
  }
  const Clock::duration since_first = now - *m_first;
  const Clock::duration window =
      std::clamp<Clock::duration>(since_first, std::chrono::seconds(1), kWindow);
  return static_cast<double>(recent) / std::chrono::duration<double>(window).count();
}

}  // namespace q7341d
