#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/guest.h"
#include "base/output.h"
#include "report/report.h"
#include "stream/output_status.h"
#include "stream/sink_state.h"

namespace q7341d {

/// Streams the newest frame the way an interface does, from a thread of its
/// own: a change goes out at once, but no sooner than the frame interval
/// after the frame before; after a change the unchanged frame may go a few
/// more times, and then, while nothing changes, it is resent every
/// `keep_alive`. While the sink cannot take a frame, only the newest is kept
/// and it goes out as soon as the sink can. The calls from the host only
/// hand over the frame and never wait on the network; only Stop waits, at
/// most `final_delivery` (twice that for a sink that becomes ready within
/// the first), for the newest frame (and its repeats) to arrive,
/// as an interface's last level is in the device when its driver's call
/// returns. The thread comes with the start and makes the sink at once, so
/// that what may be slow in that (a module's first load, claiming a state
/// file) is done before the stop needs it: the stop's bound counts from the
/// stop or from the sink's making, whichever is later. The first frame of
/// a change goes from the host's call itself where the sink can send it
/// without waiting (SendFromCaller) and nothing of the thread's is in the
/// way; everything else stays the thread's.
class FrameStreamer final : public Output {
 public:
  using Clock = SinkStatus::Clock;
  using SinkFactory = std::function<std::unique_ptr<FrameSink>()>;
  /// What an output can tell of itself without sending a level.
  using Probe = std::function<SinkReport()>;

  struct Timing {
    /// The shortest time between two frames.
    Clock::duration min_interval = std::chrono::milliseconds(5);  // at most 200 frames a second
    Clock::duration keep_alive = std::chrono::milliseconds(500);
    Clock::duration final_delivery = std::chrono::milliseconds(100);
    /// No faster than a DMX512 line (E1.11) carries a frame of as many
    /// slots: min_interval is then only a floor.
    bool dmx_refresh = false;
    /// After a change, the unchanged frame goes this many more times, at
    /// least `repeat_interval` apart, before only keep-alives go.
    int repeats = 0;
    Clock::duration repeat_interval{};
  };

  /// How long a DMX512 line takes for a frame of `slots` slots after its
  /// start code: break, mark after break and the slots, and never less than
  /// E1.11's shortest packet (1204 us). 22.7 ms for 512 slots: 44 a second.
  static Clock::duration DmxFrameTime(std::size_t slots);

  /// The thread starts with each session, and `make_sink` is called on it
  /// at once (with a probe, at the first frame); while it gives null, frames go nowhere, and it is
  /// called again every second. Nothing goes to the sink before the session's first frame. `report`
  /// gets one line if the thread ends on an error, one when no thread can be made (tried again at
  /// the next call), and one when the last levels did not arrive: with `said`, only when that is
  /// news in this process (it is not when the far end has been down all along). With `status`, what
  /// the sink reports of itself is kept there for the panel. With `probe`, the sink is made only
  /// for the session's first frame, and until then the probe, called on the thread now and again,
  /// tells the status what it can know without sending.
  FrameStreamer(SinkFactory make_sink, Timing timing, Reporter report, LastSaid* said = nullptr,
                std::shared_ptr<OutputStatus> status = nullptr, Probe probe = {});
  FrameStreamer(const FrameStreamer&) = delete;
  FrameStreamer& operator=(const FrameStreamer&) = delete;
  ~FrameStreamer() override;

  void Start() override;
  void Update(std::span<const std::uint8_t> frame) override;
  /// Tells the thread to deliver the newest frame and end; Stop waits for it.
  void BeginStop() override;
  /// Delivers the newest frame when the sink is connected or connecting,
  /// waiting at most `final_delivery`, or from when the sink became ready
  /// within it, `final_delivery` again (never on a far end that has stopped
  /// reading; one line when it did not arrive), and returns once the thread
  /// has ended: nothing is sent after it.
  void Stop() override;
  /// Windows: the output's thread is gone by now; the newest frame and the
  /// end of the stream go from the calling thread, by a sink made here when
  /// the thread had none yet, by the bound from `stop_at`; a level that
  /// did not go is said to the debugger's output only (no line may wait on
  /// another process here). Elsewhere, Stop.
  void StopAtExit(Clock::time_point stop_at) override;
  void AbandonAfterFork() override;

  /// Around fork(), on POSIX: each streamer's thread holds its own gate for
  /// each call into its sink (and the library under it, OLA's client and
  /// its module's loading); the fork holds every streamer's, so a child
  /// never meets one half way through.
  static void LockForFork();
  static void UnlockAfterFork();

 private:
  class SinkCall;
#if defined(_WIN32)
  // Nothing forks: a count of the calls under way, so that the exit knows
  // whether a thread the system ended was inside the sink.
  using SinkGate = std::atomic<int>;
#else
  // A lock, which a fork waits for.
  using SinkGate = std::mutex;
#endif

  bool StartThread();
  void Run() noexcept;
  void Stream();
  std::unique_ptr<FrameSink> MakeSink(std::unique_lock<std::mutex>& lock);
  Clock::duration FrameInterval(std::size_t slots) const;
  /// When the next frame is due, if one is: at once for the first, a frame
  /// interval after the last for a change or a repeat, else a keep-alive.
  std::optional<Clock::time_point> Due(Clock::time_point now, bool keep_alive) const;
  SinkStatus SendNewest(std::unique_lock<std::mutex>& lock, FrameSink& sink, Clock::time_point now);
  /// From a host's call, with `lock` held: the new frame goes at once when
  /// the thread would send it now and the sink is free; else it is left
  /// to the thread.
  void SendFromCaller(std::unique_lock<std::mutex>& lock, std::span<const std::uint8_t> frame);
  /// How a last level that did not arrive is said: once while it stays
  /// true, or, at the exit on Windows, at once.
  enum class Say { kOnce, kAtExit };
  void DeliverLast(std::unique_lock<std::mutex>& lock, FrameSink& sink, SinkStatus status,
                   Say say = Say::kOnce);
#if defined(_WIN32)
  /// The streamer's lock at the exit, or, when the system ended the thread
  /// while it held it, a lock of `exit_mutex` and the thread's work undone.
  std::unique_lock<std::mutex> LockAtExit(std::mutex& exit_mutex);
  void DeliverByANewSink(Clock::time_point stop_at);
#endif
  /// Tells the status what `sink` reports of itself (a sink call: within
  /// the gate), at most every so often after a send.
  void ReportStatus(const FrameSink& sink, bool after_send);

  const SinkFactory m_make_sink;
  const Probe m_probe;
  const Timing m_timing;
  const Reporter m_report;
  LastSaid* const m_said;
  std::shared_ptr<OutputStatus> m_status;  // let go of at the exit on Windows
  const std::string m_delivery_topic;      // the said-once lines' topics, this output's own
  const std::string m_thread_topic;
  Clock::time_point m_reported_at{};                  // the status was last told, by the thread
  SinkState m_reported_state = SinkState::kStarting;  // the sink's state then
  // A report was skipped after a send (by the thread, or by a host's call).
  std::atomic<bool> m_report_owed = false;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<std::uint8_t> m_frame;  // the newest frame, guarded by m_mutex
  bool m_has_frame = false;
  bool m_changed = false;  // m_frame has not been sent yet
  bool m_stopping = false;
  Clock::time_point m_stop_at{};
  Clock::time_point m_sink_made_at{};  // the stop's bound counts from here at the earliest
  std::optional<Clock::time_point> m_first_tried_at;  // the session's first Service returned
  // The thread's own, kept here rather than on its stack so that a forked
  // child's abandoned copy stays reachable: the frame on its way out, when
  // any frame last went, and the repeats the last change has still to go.
  std::vector<std::uint8_t> m_sending;
  std::optional<Clock::time_point> m_last_sent;
  int m_repeats_left = 0;
  std::atomic<FrameSink*> m_sink = nullptr;  // the thread's sink, for AbandonAfterFork
  SinkGate m_sink_gate{};                    // held for each call into the sink
  // Held for each call into the sink, by the thread (which waits its turn)
  // or by a host's call (which never waits: it leaves the frame to the
  // thread). Taken while m_mutex is not held, given back while it is.
  std::atomic<bool> m_in_sink = false;
  // Guarded by m_mutex: the thread's sink can take a frame now (its last
  // status was ready, and no stop is under way); what a send from a host's
  // call returned, for the thread.
  bool m_sink_ready = false;
  std::optional<SinkStatus> m_caller_status;
  bool m_started = false;  // the host's calls only, as m_thread
  GuestThread m_thread;
};

}  // namespace q7341d
