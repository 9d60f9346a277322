#include "report/standard_error.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "base/guest.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace q7341d {
namespace {

#if defined(_WIN32)
bool StandardErrorIsOpen() { return true; }  // looked at for every line

// A console gets UTF-16, right on any code page; a file or a pipe UTF-8.
void WriteWhole(const std::string& line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(error, &mode)) {
    const std::wstring wide = q7341::win32::Widen(line);
    WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::size_t done = 0;
  while (done < line.size() &&
         WriteFile(error, line.data() + done, static_cast<DWORD>(line.size() - done), &written,
                   nullptr) &&
         written > 0) {
    done += written;
  }
}
#else
bool StandardErrorIsOpen() { return fcntl(STDERR_FILENO, F_GETFD) != -1; }

// Waits as long as it takes; only the writer's thread ever does.
void WriteWhole(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The host made it non-blocking: wait here until it takes more.
      pollfd ready{STDERR_FILENO, POLLOUT, 0};
      poll(&ready, 1, 1000);
    } else {
      if (written < 0 && errno == EPIPE) {
        // Its reader has gone. The signal is this thread's, and blocked
        // here: taken, so that it never reaches the host.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        const timespec now{};
        while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
        }
      }
      return;  // gone or refused: this line is lost
    }
  }
}
#endif

}  // namespace

StandardError::StandardError() : m_usable(StandardErrorIsOpen()) {}

void StandardError::Write(std::string_view line) {
  if (!m_usable || m_closed) return;
  const std::lock_guard lock(m_mutex);
  if (m_dropped > 0 && m_size < kQueueLimit / 2) {
    char note[96];
    std::snprintf(note, sizeof note, "q7341d: (%u lines dropped: standard error was full)\n",
                  m_dropped);
    m_dropped = 0;
    m_lines.emplace_back(note);
    m_size += m_lines.back().size();
  }
  if (m_size + line.size() > kQueueLimit) {
    ++m_dropped;
    return;
  }
  m_lines.emplace_back(line);
  m_size += line.size();
  if (!m_running) {
    // No thread to be had now: the line waits for the next one.
    std::string error;
    GuestThread writer = GuestThread::Start([this] { Run(); }, error);
    if (writer.Joinable()) {
      writer.Detach();
      m_running = true;
    }
  }
  m_queued.notify_one();
}

void StandardError::Drain(std::chrono::milliseconds bound) {
  if (!m_usable || m_closed) return;
  std::unique_lock lock(m_mutex);
  m_drained.wait_for(lock, bound, [this] { return !m_running || (m_lines.empty() && !m_writing); });
}

void StandardError::UnlockAfterFork(bool child) {
  if (child) {
    // The parent's writer is not in this process, and its lines are the
    // parent's to write. No thread waits on these here: made anew.
    new (&m_queued) std::condition_variable;
    new (&m_drained) std::condition_variable;
    m_lines.clear();
    m_size = 0;
    m_dropped = 0;
    m_writing = false;
    m_running = false;
  }
  m_mutex.unlock();
}

void StandardError::Run() noexcept {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_queued.wait(lock, [this] { return !m_lines.empty(); });
    const std::string line = std::move(m_lines.front());
    m_lines.pop_front();
    m_size -= line.size();
    m_writing = true;
    lock.unlock();
    WriteWhole(line);
    lock.lock();
    m_writing = false;
    if (m_lines.empty()) m_drained.notify_all();
  }
}

}  // namespace q7341d
