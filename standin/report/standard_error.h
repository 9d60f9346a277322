#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace q7341d {

/// The host's standard error, written from a thread of the stand-in's own.
/// Only that thread ever waits on it (a terminal its user paused, a pipe
/// nobody reads, a console with text selected in it); the host's calls
/// only queue a line. The host's descriptor is written as it is: its flags
/// stay the host's, and nothing needs reopening (which a pipe or terminal
/// of another user, or a system without /proc, would refuse). Beyond a
/// bound, lines are dropped and counted.
class StandardError {
 public:
  /// Notes whether standard error is open now, as the library loads: when
  /// it is not, nothing is ever written there, whatever later takes its
  /// number (the host's own data file, say).
  StandardError();
  StandardError(const StandardError&) = delete;
  StandardError& operator=(const StandardError&) = delete;

  /// Queues one whole line (with its line feed); never waits.
  void Write(std::string_view line);
  /// Waits, at most `bound`, until every queued line has been written.
  void Drain(std::chrono::milliseconds bound);
  /// The process is ending, and on Windows the writer is gone: nothing is
  /// queued any more.
  void Close() { m_closed = true; }

  /// Around fork(): the lock is held across it, and a child starts with
  /// nothing queued and no writer (the parent's thread is not in it).
  void LockForFork() { m_mutex.lock(); }
  void UnlockAfterFork(bool child);

  /// At most this much waits to be written.
  static constexpr std::size_t kQueueLimit = 16 * 1024;

 private:
  void Run() noexcept;

  const bool m_usable;
  std::atomic<bool> m_closed = false;
  std::mutex m_mutex;
  std::condition_variable m_queued;
  std::condition_variable m_drained;
  std::deque<std::string> m_lines;
  std::size_t m_size = 0;  // of m_lines, in bytes
  unsigned m_dropped = 0;
  bool m_writing = false;  // the writer has a line in hand
  bool m_running = false;  // the writer exists in this process
};

}  // namespace q7341d
