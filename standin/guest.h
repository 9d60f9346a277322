#pragma once
// What a library that lives in someone else's process needs: descriptors
// that never take the place of the host's standard streams, and threads
// that never take the host's signals.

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

/// A thread of the stand-in's own. On POSIX it starts with every signal
/// blocked, so that the host's signals only ever reach the host's threads
/// (a host that waits for them with sigwait or signalfd relies on that).
template <typename Function>
std::thread GuestThread(Function&& function) {
#if defined(_WIN32)
  return std::thread(std::forward<Function>(function));
#else
  // The new thread inherits the mask; the caller's is restored at once.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  struct Restore {
    sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&previous};
  return std::thread(std::forward<Function>(function));
#endif
}

}  // namespace q7341d
