#pragma once
// What a library that lives in someone else's process needs: descriptors
// that never take the place of the host's standard streams, threads that
// never take the host's signals, and nothing of ours kept by a forked child
// that never calls us.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <thread>
#else
#include <pthread.h>
#endif

namespace q7341d {

#if !defined(_WIN32)
/// `fd` moved to a number above the standard streams, close-on-exec: with
/// the host's fd 2 closed, a socket of ours would otherwise take its place
/// and get the host's (and our own) error output. The old number is closed.
/// -1 when `fd` is -1 or cannot be moved.
int AboveStandardStreams(int fd);

/// Descriptors that a forked child lets go of at once, in the fork itself:
/// a child that never calls the stand-in keeps no claim of ours (a locked
/// file) and no socket. Only descriptors made and closed within a sink call
/// or the device's lock, both of which a fork waits for.
void LetGoInAChild(int fd);
/// `fd` is about to be closed here: no longer let go of in a child.
void KeepInAChild(int fd);
/// In a child of fork(): closes every descriptor named by LetGoInAChild.
/// Async-signal-safe.
void LetGoAfterFork() noexcept;
#endif

#if defined(_WIN32)
/// The process is ending: Windows has ended every other thread, and one it
/// ended may hold a lock of ours for good. From then on, what the exit still
/// does takes a lock only when it is free.
void MarkProcessEnding() noexcept;
bool ProcessEnding() noexcept;
#endif

/// Takes `lock` (deferred), and returns true; once the process is ending on
/// Windows, only if it is free: false when a thread that Windows ended may
/// hold it for good.
bool LockUnlessOrphaned(std::unique_lock<std::mutex>& lock);

/// A thread of the stand-in's own, made running: no thread of ours is ever
/// half way through its start (where the system's loader and a sanitizer's
/// thread list may be locked) when the host forks after the call that made
/// it. On POSIX it starts with every signal blocked, so that the host's
/// signals only ever reach the host's threads (a host that waits for them
/// with sigwait or signalfd relies on that), and the caller's mask is as it
/// was whether or not a thread could be made. Joined when destroyed, unless
/// detached.
class GuestThread {
 public:
  GuestThread() = default;
  GuestThread(GuestThread&& other) noexcept { *this = std::move(other); }
  GuestThread& operator=(GuestThread&& other) noexcept;
  GuestThread(const GuestThread&) = delete;
  GuestThread& operator=(const GuestThread&) = delete;
  ~GuestThread() {
    if (Joinable()) Join();
  }

  /// Runs `function` on a new thread, returned once it runs; an empty one,
  /// with the system's reason in `error`, when no thread can be had now.
  static GuestThread Start(std::function<void()> function, std::string& error);

  bool Joinable() const { return m_running; }
  void Join();
  void Detach();
#if defined(_WIN32)
  /// Lets go of a thread that the system has ended as the process exits,
  /// asking nothing of the threads library about it: that would wait for
  /// good on a lock of the library's that the thread held when it ended.
  void Abandon();
#endif

  struct Launch;  // what the new thread runs (guest.cpp)

 private:
#if defined(_WIN32)
  std::thread m_thread;
#else
  pthread_t m_thread{};
#endif
  bool m_running = false;
};

}  // namespace q7341d
