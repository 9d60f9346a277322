#pragma once
// Waits to a point in time more closely than a condition variable's: on
// Windows a high-resolution waitable timer (Sleep and the condition
// variables step by the system's 15.6 ms tick), elsewhere an absolute
// sleep on the monotonic clock; the last stretch, and short waits, spin.

#include <chrono>

namespace q7341d {

class PreciseClock {
 public:
  using Clock = std::chrono::steady_clock;

  PreciseClock();
  ~PreciseClock();
  PreciseClock(const PreciseClock&) = delete;
  PreciseClock& operator=(const PreciseClock&) = delete;

  /// Returns at `until`, or at once when that has passed.
  void SleepUntil(Clock::time_point until);
  /// Returns at `until` without giving up the processor: for a few
  /// microseconds (a break, a mark after break).
  static void SpinUntil(Clock::time_point until);
  /// How late a thread that waits on a condition variable may wake here:
  /// a wait for `until` asks to be woken this much before it, and sleeps
  /// the rest with SleepUntil.
  static Clock::duration CoarseWake();

 private:
#if defined(_WIN32)
  void* m_timer = nullptr;  // a waitable timer's handle; null: none could be had
#endif
};

}  // namespace q7341d
