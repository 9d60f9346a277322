#pragma once
// What a library that lives in someone else's process needs: descriptors
// that never take the place of the host's standard streams, and threads
// that never take the host's signals.

#include <atomic>
#include <memory>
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
template <typename Function>
std::thread GuestThread(Function&& function) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto run = [started, function = std::forward<Function>(function)]() mutable {
    started->store(true);
    started->notify_one();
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
  started->wait(false);
  return thread;
}

}  // namespace q7341d
