#include "base/guest.h"

#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace q7341d {

// What a new thread runs, and the handshake that returns it only once it
// runs. A mutex and a condition variable, not atomic wait: without a futex
// (MinGW's libstdc++) that can miss its wake-up and leave the caller
// waiting for good.
struct GuestThread::Launch {
  std::function<void()> function;
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;

  // Takes the function, and tells the starter that the thread runs.
  std::function<void()> Begin() {
    std::function<void()> run = std::move(function);
    {
      const std::lock_guard lock(mutex);
      running = true;
    }
    changed.notify_one();
    return run;
  }
};

#if defined(_WIN32)
namespace {
std::atomic<bool> g_process_ending{false};
}  // namespace

void MarkProcessEnding() noexcept { g_process_ending.store(true); }
bool ProcessEnding() noexcept { return g_process_ending.load(); }
#endif

bool LockUnlessOrphaned(std::unique_lock<std::mutex>& lock) {
#if defined(_WIN32)
  if (ProcessEnding()) return lock.try_lock();
#endif
  lock.lock();
  return true;
}

GuestThread& GuestThread::operator=(GuestThread&& other) noexcept {
  if (this != &other) {
    if (Joinable()) Join();
    m_thread = std::move(other.m_thread);
    m_running = std::exchange(other.m_running, false);
  }
  return *this;
}

#if defined(_WIN32)
GuestThread GuestThread::Start(std::function<void()> function, std::string& error) {
  auto launch = std::make_shared<Launch>();
  launch->function = std::move(function);
  GuestThread thread;
  try {
    thread.m_thread = std::thread([launch] { launch->Begin()(); });
  } catch (const std::system_error& failure) {
    error = failure.what();
    return thread;
  }
  thread.m_running = true;
  std::unique_lock lock(launch->mutex);
  launch->changed.wait(lock, [&] { return launch->running; });
  return thread;
}

void GuestThread::Join() {
  m_thread.join();
  m_running = false;
}

void GuestThread::Detach() {
  m_thread.detach();
  m_running = false;
}

void GuestThread::Abandon() {
  // Never destroyed, so never joined or detached. Without the memory for
  // it, the thread stays here, where nothing destroys it either.
  static_cast<void>(new (std::nothrow) std::thread(std::move(m_thread)));
  m_running = false;
}
#else
namespace {

extern "C" void* RunLaunch(void* argument) {
  std::function<void()> run;
  {
    // The starter holds its own reference until the thread runs; from then
    // on the handshake is the starter's alone (a thread that runs for ever
    // keeps nothing of it, in a forked child neither).
    const auto launch = *static_cast<std::shared_ptr<GuestThread::Launch>*>(argument);
    run = launch->Begin();
  }
  run();
  return nullptr;
}

// The calling thread's signal mask, put back however the scope ends.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &m_previous);
  }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

 private:
  sigset_t m_previous{};
};

}  // namespace

GuestThread GuestThread::Start(std::function<void()> function, std::string& error) {
  auto launch = std::make_shared<Launch>();
  launch->function = std::move(function);
  GuestThread thread;
  int result = 0;
  {
    // The new thread inherits the mask.
    const AllSignalsBlocked blocked;
    result = pthread_create(&thread.m_thread, nullptr, &RunLaunch, &launch);
  }
  if (result != 0) {
    error = std::strerror(result);
    return thread;
  }
  thread.m_running = true;
  std::unique_lock lock(launch->mutex);
  launch->changed.wait(lock, [&] { return launch->running; });
  return thread;
}

void GuestThread::Join() {
  pthread_join(m_thread, nullptr);
  m_running = false;
}

void GuestThread::Detach() {
  pthread_detach(m_thread);
  m_running = false;
}

int AboveStandardStreams(int fd) {
  if (fd < 0) return -1;
  if (fd > STDERR_FILENO) {
    // Also close-on-exec, for descriptors made without the flag.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

namespace {

// Free slots hold 0, never a descriptor of ours (they stand above the
// standard streams). Plain atomics: the child's side runs inside fork().
constexpr int kFree = 0;
constinit std::array<std::atomic<int>, 64> g_let_go{};

}  // namespace

void LetGoInAChild(int fd) {
  if (fd <= STDERR_FILENO) return;
  for (auto& slot : g_let_go) {
    int free = kFree;
    if (slot.compare_exchange_strong(free, fd)) return;
  }
  // More than the slots hold: that one stays with a child, as before.
}

void KeepInAChild(int fd) {
  for (auto& slot : g_let_go) {
    int ours = fd;
    if (slot.compare_exchange_strong(ours, kFree)) return;
  }
}

void LetGoAfterFork() noexcept {
  for (auto& slot : g_let_go) {
    const int fd = slot.exchange(kFree);
    if (fd != kFree) close(fd);
  }
}
#endif

}  // namespace q7341d
