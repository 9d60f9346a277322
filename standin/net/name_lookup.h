#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/guest.h"
#include "net/udp.h"

namespace q7341d {

/// A host name, looked up on a thread of its own, again and again while the
/// object lives: a second after a failure, every `again_after` after a
/// success, and at once when asked (a send failed), so that a node whose
/// address changes (DHCP) is followed. A look-up may take the resolver's
/// seconds; nothing waits on it. The thread ends with the object; one
/// inside the resolver, which nothing can cut short, is let go and ends when
/// the resolver returns.
class NameLookup {
 public:
  struct Result {
    std::uint64_t number = 0;  ///< counts the look-ups done
    std::optional<sockaddr_in> address;
    std::string error;  ///< why it was not found
  };

  NameLookup(std::string host, std::uint16_t port,
             std::chrono::steady_clock::duration again_after = std::chrono::seconds(10));
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;
  ~NameLookup();

  /// The thread, unless it runs; false, with the reason, when none can be
  /// had (tried again at the next call).
  bool Start(std::string& error);
  /// Looks the name up again at once.
  void Again();
  /// The newest result, when it is newer than look-up number `seen`.
  std::optional<Result> Newer(std::uint64_t seen) const;

 private:
  struct Shared;
  static void Run(Shared& shared);

  std::shared_ptr<Shared> m_shared;
  GuestThread m_thread;
};

}  // namespace q7341d
