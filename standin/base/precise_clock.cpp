#include "base/precise_clock.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>

#include <cerrno>
#endif

namespace q7341d {
namespace {

// Sleeping ends up to this much late; the rest is spun.
#if defined(_WIN32)
constexpr PreciseClock::Clock::duration kSleepSlack = std::chrono::microseconds(600);
#else
constexpr PreciseClock::Clock::duration kSleepSlack = std::chrono::microseconds(80);
#endif

}  // namespace

#if defined(_WIN32)
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

PreciseClock::PreciseClock() {
  // High resolution where the system has it (Windows 10, 1803 on); a plain
  // timer, which keeps the tick, where not. Never timeBeginPeriod: that
  // changes the whole process's (once the whole system's) timer.
  m_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                   TIMER_ALL_ACCESS);
  if (m_timer == nullptr) m_timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

PreciseClock::~PreciseClock() {
  if (m_timer != nullptr) CloseHandle(m_timer);
}

void PreciseClock::SleepUntil(Clock::time_point until) {
  const Clock::duration left = until - Clock::now() - kSleepSlack;
  if (left > Clock::duration::zero() && m_timer != nullptr) {
    LARGE_INTEGER due{};
    // Relative, in 100 ns steps.
    due.QuadPart =
        -std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10'000'000>>>(
             left)
             .count();
    if (SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(m_timer, INFINITE);
    }
  }
  SpinUntil(until);
}

PreciseClock::Clock::duration PreciseClock::CoarseWake() { return std::chrono::milliseconds(17); }
#else
PreciseClock::PreciseClock() = default;
PreciseClock::~PreciseClock() = default;

void PreciseClock::SleepUntil(Clock::time_point until) {
  const Clock::time_point wake = until - kSleepSlack;
  if (wake > Clock::now()) {
    // The steady clock is the monotonic clock here.
    const auto since = wake.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(std::chrono::nanoseconds(since - seconds).count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
  SpinUntil(until);
}

PreciseClock::Clock::duration PreciseClock::CoarseWake() { return std::chrono::milliseconds(2); }
#endif

void PreciseClock::SpinUntil(Clock::time_point until) {
  while (Clock::now() < until) {
  }
}

}  // namespace q7341d
