#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "output.h"
#include "report.h"

namespace q7341d {

/// A connection that frames go out through. Used only from the streamer's
/// own thread, so it needs no lock of its own.
class FrameSink {
 public:
  virtual ~FrameSink() = default;

  /// Connects; false when the other end cannot be reached. Only called while
  /// disconnected.
  virtual bool Connect() = 0;
  /// Sends one frame; false when the connection is lost.
  virtual bool Send(std::span<const std::uint8_t> frame) = 0;
  virtual void Disconnect() = 0;
  /// Names the other end for messages, e.g. "OLA at 127.0.0.1:9010, universe 1".
  virtual std::string Describe() const = 0;

 protected:
  FrameSink() = default;
  FrameSink(const FrameSink&) = default;
  FrameSink& operator=(const FrameSink&) = default;
};

/// Streams the newest frame the way an interface does, from a thread of its
/// own: a change goes out at once, but no sooner than `min_interval` after the
/// previous change; while nothing changes the frame is resent every
/// `keep_alive`; a lost connection is tried again every `retry`. The calls
/// from the host only hand over the frame and never wait on the network.
class FrameStreamer final : public Output {
 public:
  using Clock = std::chrono::steady_clock;
  using SinkFactory = std::function<std::unique_ptr<FrameSink>()>;

  struct Timing {
    Clock::duration min_interval = std::chrono::milliseconds(5);  // at most 200 frames a second
    Clock::duration keep_alive = std::chrono::milliseconds(500);
    Clock::duration retry = std::chrono::seconds(1);
  };

  /// `make_sink` is called on the streamer's thread once there is a first
  /// frame to send, each time it starts; when it gives null, frames go
  /// nowhere. `report` gets one line per change of the connection's state.
  FrameStreamer(SinkFactory make_sink, Timing timing, Reporter report);
  FrameStreamer(const FrameStreamer&) = delete;
  FrameStreamer& operator=(const FrameStreamer&) = delete;
  ~FrameStreamer() override;

  void Start() override;
  void Update(std::span<const std::uint8_t> frame) override;
  /// Returns once the thread has ended: nothing is sent after it.
  void Stop() override;

 private:
  void Run();

  const SinkFactory m_make_sink;
  const Timing m_timing;
  const Reporter m_report;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<std::uint8_t> m_frame;  // the newest frame, guarded by m_mutex
  bool m_has_frame = false;
  bool m_changed = false;  // m_frame has not been sent yet
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace q7341d
