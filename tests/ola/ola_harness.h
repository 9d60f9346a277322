#pragma once
// A private olad for a test, and an OLA client that watches a universe.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <future>

#include <ola/DmxBuffer.h>
#include <ola/client/ClientWrapper.h>
#include <ola/client/OlaClient.h>

namespace q7341::testing {

/// olad started by olad.sh with a private configuration; stopped, by its
/// process id, when destroyed.
class PrivateOlad {
 public:
  /// Starts olad and waits until its RPC port answers.
  PrivateOlad();
  PrivateOlad(const PrivateOlad&) = delete;
  PrivateOlad& operator=(const PrivateOlad&) = delete;
  ~PrivateOlad();

  bool Running() const { return m_pid > 0; }
  /// Kills olad at once, as a crash would.
  void Kill();

 private:
  std::string m_config_dir;
  pid_t m_pid = -1;
};

/// One frame of a universe as another OLA client sees it.
struct SeenFrame {
  std::chrono::steady_clock::time_point at;
  std::vector<std::uint8_t> slots;
};

inline void PrintTo(const SeenFrame& frame, std::ostream* os) {
  *os << frame.slots.size() << " slots";
}

/// An OLA client registered on a universe, recording every frame it sees on
/// a thread of its own.
class UniverseWatcher {
 public:
  explicit UniverseWatcher(unsigned universe = 1);
  UniverseWatcher(const UniverseWatcher&) = delete;
  UniverseWatcher& operator=(const UniverseWatcher&) = delete;
  ~UniverseWatcher();

  /// True once connected and registered.
  bool Ready() const { return m_ready; }
  std::vector<SeenFrame> Frames() const;
  /// Waits until a frame satisfying `match` has been seen; false on timeout.
  template <typename Match>
  bool WaitFor(Match match, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_seen.wait_for(lock, timeout, [&] {
      for (const SeenFrame& frame : m_frames) {
        if (match(frame)) return true;
      }
      return false;
    });
  }

 private:
  void OnRegistered(const ola::client::Result& result);
  void OnFrame(const ola::client::DMXMetadata& metadata, const ola::DmxBuffer& data);

  std::unique_ptr<ola::client::OlaClientWrapper> m_client;
  std::promise<bool> m_registered;
  bool m_ready = false;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_seen;
  std::vector<SeenFrame> m_frames;
  std::thread m_thread;
};

}  // namespace q7341::testing
