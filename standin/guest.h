#pragma once
// What a library that lives in someone else's process needs: descriptors
// that never take the place of the host's standard streams, and threads
// that never take the host's signals.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace q7341d {

#if !defined(_WIN32)
/// `fd` moved to a number above the standard streams, close-on-exec: with
/// the host's fd 2 closed, a socket of ours would otherwise take its place
/// and get the host's (and our own) error output. The old number is closed.
/// -1 when `fd` is -1 or cannot be moved.
int AboveStandardStreams(int fd);
#endif

/// A thread of the stand-in's own, returned once it runs: no thread of
/// ours is ever half way through its start (where the system's loader and
/// a sanitizer's thread list may be locked) when the host forks after the
/// call that made it. On POSIX it starts with every signal blocked, so that
/// the host's signals only ever reach the host's threads (a host that waits
/// for them with sigwait or signalfd relies on that).
/// The handshake is a mutex and a condition variable, not atomic wait:
/// without a futex (MinGW's libstdc++) that can miss its wake-up and leave
/// the caller waiting for good.
template <typename Function>
std::thread GuestThread(Function&& function) {
  struct Start {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
  };
  auto start = std::make_shared<Start>();
  auto run = [start, function = std::forward<Function>(function)]() mutable {
    {
      const std::lock_guard lock(start->mutex);
      start->running = true;
    }
    start->changed.notify_one();
    function();
  };
#if defined(_WIN32)
  std::thread thread(std::move(run));
#else
  // The new thread inherits the mask; the caller's is restored at once.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread(std::move(run));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
  std::unique_lock lock(start->mutex);
  start->changed.wait(lock, [&start] { return start->running; });
  return thread;
}

}  // namespace q7341d
