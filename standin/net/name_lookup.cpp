#include "net/name_lookup.h"

#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <netdb.h>

#include <cerrno>
#endif

namespace q7341d {
namespace {

// A name that was not found is looked up again this often.
constexpr std::chrono::seconds kRetry{1};

}  // namespace

struct NameLookup::Shared {
  std::string host;
  std::uint16_t port = 0;
  std::chrono::steady_clock::duration again_after{};
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool again = false;
  bool resolving = false;
  Result result;
};

NameLookup::NameLookup(std::string host, std::uint16_t port,
                       std::chrono::steady_clock::duration again_after)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->host = std::move(host);
  m_shared->port = port;
  m_shared->again_after = again_after;
}

NameLookup::~NameLookup() {
  bool resolving = false;
  {
    const std::lock_guard lock(m_shared->mutex);
    m_shared->stop = true;
    resolving = m_shared->resolving;
  }
  m_shared->changed.notify_all();
  if (!m_thread.Joinable()) return;
  if (resolving) {
    m_thread.Detach();
  } else {
    m_thread.Join();
  }
}

bool NameLookup::Start(std::string& error) {
  if (m_thread.Joinable()) return true;
  m_thread = GuestThread::Start([shared = m_shared] { Run(*shared); }, error);
  return m_thread.Joinable();
}

void NameLookup::Again() {
  {
    const std::lock_guard lock(m_shared->mutex);
    m_shared->again = true;
  }
  m_shared->changed.notify_all();
}

std::optional<NameLookup::Result> NameLookup::Newer(std::uint64_t seen) const {
  std::unique_lock lock(m_shared->mutex, std::defer_lock);
  // Windows may have ended the look-up's thread while it held the lock: the
  // exit goes on with the address it has.
  if (!LockUnlessOrphaned(lock)) return std::nullopt;
  if (m_shared->result.number <= seen) return std::nullopt;
  return m_shared->result;
}

void NameLookup::Run(Shared& shared) {
  const NetworkSession network;
  std::unique_lock lock(shared.mutex);
  while (!shared.stop) {
    shared.again = false;
    shared.resolving = true;
    lock.unlock();
    Result result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int status =
        getaddrinfo(shared.host.c_str(), std::to_string(shared.port).c_str(), &hints, &found);
    if (status == 0 && found != nullptr) {
      sockaddr_in address{};
      std::memcpy(&address, found->ai_addr, sizeof address);
      result.address = address;
    } else {
#if defined(_WIN32)
      result.error = ErrorText(status);
#else
      result.error = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
#endif
    }
    if (found != nullptr) freeaddrinfo(found);
    lock.lock();
    shared.resolving = false;
    result.number = shared.result.number + 1;
    shared.result = std::move(result);
    const auto next = shared.result.address ? shared.again_after : kRetry;
    shared.changed.wait_for(lock, next, [&] { return shared.stop || shared.again; });
  }
}

}  // namespace q7341d
