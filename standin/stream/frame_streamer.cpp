#include "stream/frame_streamer.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace q7341d {

// One call into a streamer's own sink, from its thread: it holds the
// streamer's gate for the call. Each streamer has a gate of its own, so
// that no output waits for another's (a module that loads slowly, a state
// file on a slow disk).
class FrameStreamer::SinkCall {
 public:
  explicit SinkCall(FrameStreamer& streamer)
      : m_gate(streamer.m_sink_gate), m_in_sink(streamer.m_in_sink) {
#if defined(_WIN32)
    m_gate.fetch_add(1);
#else
    m_gate.lock();
#endif
    // A host's call may be sending: it never takes longer than one
    // non-blocking send. Past the exit on Windows a thread the system ended
    // may hold it for good: then the sink is the exit's alone anyway.
    while (m_in_sink.exchange(true, std::memory_order_acquire)) {
#if defined(_WIN32)
      if (ProcessEnding()) {
        m_owns = false;
        break;
      }
#endif
      std::this_thread::yield();
    }
  }
  ~SinkCall() {
    if (m_owns) m_in_sink.store(false, std::memory_order_release);
#if defined(_WIN32)
    m_gate.fetch_sub(1);
#else
    m_gate.unlock();
#endif
  }
  SinkCall(const SinkCall&) = delete;
  SinkCall& operator=(const SinkCall&) = delete;

 private:
  SinkGate& m_gate;
  std::atomic<bool>& m_in_sink;
  bool m_owns = true;
};

namespace {

#if !defined(_WIN32)
// Every streamer of the process, for the fork: it holds each one's gate.
// Taken by the host's calls (making and destroying a streamer) and by the
// fork, never by a streamer's thread.
constinit std::mutex g_streamers_mutex;
std::vector<FrameStreamer*>* g_streamers = nullptr;  // guarded by g_streamers_mutex
#endif

// Said once for each output: one output's lines never make another's news.
std::string TopicOf(std::string_view topic, const std::shared_ptr<OutputStatus>& status) {
  return status ? std::string(topic) + " of " + status->Kind() : std::string(topic);
}
// A sink that could not be made is tried again this often.
constexpr std::chrono::seconds kSinkRetry{1};
// An output's probe looks again this often before the first frame: the
// panel's line follows within a second.
constexpr std::chrono::milliseconds kProbeEvery{250};

}  // namespace

void FrameStreamer::LockForFork() {
#if !defined(_WIN32)
  g_streamers_mutex.lock();
  if (g_streamers == nullptr) return;
  for (FrameStreamer* streamer : *g_streamers) streamer->m_sink_gate.lock();
#endif
}

void FrameStreamer::UnlockAfterFork() {
#if !defined(_WIN32)
  if (g_streamers != nullptr) {
    for (FrameStreamer* streamer : *g_streamers) streamer->m_sink_gate.unlock();
  }
  g_streamers_mutex.unlock();
#endif
}

FrameStreamer::Clock::duration FrameStreamer::DmxFrameTime(std::size_t slots) {
  using std::chrono::microseconds;
  // Break 92 us, mark after break 12 us, then the start code and the slots
  // at 44 us each.
  return std::max(microseconds(1204), microseconds(92 + 12 + 44 * (1 + slots)));
}

FrameStreamer::Clock::duration FrameStreamer::FrameInterval(std::size_t slots) const {
  return m_timing.dmx_refresh ? std::max(m_timing.min_interval, DmxFrameTime(slots))
                              : m_timing.min_interval;
}

FrameStreamer::FrameStreamer(SinkFactory make_sink, Timing timing, Reporter report, LastSaid* said,
                             std::shared_ptr<OutputStatus> status, Probe probe)
    : m_make_sink(std::move(make_sink)),
      m_probe(std::move(probe)),
      m_timing(timing),
      m_report(std::move(report)),
      m_said(said),
      m_status(std::move(status)),
      m_delivery_topic(TopicOf("delivery", m_status)),
      m_thread_topic(TopicOf("thread", m_status)) {
#if !defined(_WIN32)
  const std::lock_guard lock(g_streamers_mutex);
  // Never freed: a forked child's abandoned streamers stay in it.
  if (g_streamers == nullptr) g_streamers = new std::vector<FrameStreamer*>;
  g_streamers->push_back(this);
#endif
}

FrameStreamer::~FrameStreamer() {
  Stop();
#if !defined(_WIN32)
  const std::lock_guard lock(g_streamers_mutex);
  std::erase(*g_streamers, this);
#endif
}

void FrameStreamer::Start() {
  if (m_started) return;
  {
    const std::lock_guard lock(m_mutex);
    m_has_frame = false;
    m_changed = false;
    m_stopping = false;
    m_sink_ready = false;
    m_caller_status.reset();
  }
  m_started = true;
  StartThread();
}

bool FrameStreamer::StartThread() {
  if (m_thread.Joinable()) return true;
  std::string error;
  m_thread = GuestThread::Start([this] { Run(); }, error);
  if (m_thread.Joinable()) {
    if (m_said != nullptr) m_said->Clear(m_thread_topic);  // a failure is news again
    return true;
  }
  const std::string line =
      "cannot make a thread to send the levels (" + error + "); trying again at the next call";
  if (m_said == nullptr || m_said->IsNews(m_thread_topic, line)) m_report(line);
  return false;
}

void FrameStreamer::Update(std::span<const std::uint8_t> frame) {
  if (!m_started) return;
  {
    std::unique_lock lock(m_mutex);
    m_frame.assign(frame.begin(), frame.end());
    m_has_frame = true;
    m_changed = true;
    SendFromCaller(lock, frame);
  }
  if (StartThread()) m_wake.notify_one();
}

void FrameStreamer::SendFromCaller(std::unique_lock<std::mutex>& lock,
                                   std::span<const std::uint8_t> frame) {
  const Clock::time_point now = Clock::now();
  // As the thread would send it now: a sink that can take it, a frame
  // interval after the one before, no stop under way.
  if (!m_sink_ready || m_stopping || !m_last_sent ||
      now < *m_last_sent + FrameInterval(m_frame.size())) {
    return;
  }
#if defined(_WIN32)
  if (ProcessEnding()) return;
#endif
  bool free = false;
  if (!m_in_sink.compare_exchange_strong(free, true, std::memory_order_acquire)) return;
  FrameSink* const sink = m_sink.load();
  if (sink == nullptr) {
    m_in_sink.store(false, std::memory_order_release);
    return;
  }
  m_changed = false;  // this call sends it: the thread does not
  lock.unlock();
  std::optional<SinkStatus> status;
  try {
    // The host's own frame: no other call changes it while this one runs.
    status = sink->SendFromCaller(frame, now);
  } catch (...) {
    status.reset();  // the thread sends it, and meets what failed
  }
  lock.lock();
  m_in_sink.store(false, std::memory_order_release);
  if (!status) {
    m_changed = true;
    return;
  }
  m_last_sent = Clock::now();
  m_repeats_left = m_timing.repeats;
  m_sink_ready = status->ready;
  m_caller_status = status;
  if (m_status) m_report_owed = true;  // told by the thread, before it waits
}

void FrameStreamer::BeginStop() {
  if (!m_started) return;
  // A thread that could not be made before is tried once more: the newest
  // frame may still go within the bound.
  const bool has_frame = [this] {
    const std::lock_guard lock(m_mutex);
    return m_has_frame;
  }();
  if (has_frame) StartThread();
  m_started = false;
  if (!m_thread.Joinable()) return;  // no thread could be made: nothing went
  {
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_stop_at = Clock::now();
  }
  m_wake.notify_one();
}

void FrameStreamer::Stop() {
  BeginStop();
  if (m_thread.Joinable()) m_thread.Join();
}

void FrameStreamer::StopAtExit(Clock::time_point stop_at) {
#if defined(_WIN32)
  m_started = false;
  if (!m_thread.Joinable()) return;
  // Never joined or detached: a thread the system ended cannot say that it
  // has, and may have held the threads library's own lock.
  m_thread.Abandon();
  // Nobody reads the status any more, and the thread may have held its lock.
  m_status.reset();
  FrameSink* sink = m_sink.load();
  if (sink == nullptr) {
    // The system ended the thread before it had its sink, or while it made
    // one: a host that returns right after its last call still gets that
    // level out, by a sink of the exit's own.
    DeliverByANewSink(stop_at);
    return;
  }
  // The system ended the output thread inside a call of the sink's: what
  // that call sent on may hang (Wine keeps its send pending, and later ones
  // queue behind it), so the last packets go out by ways of their own.
  if (m_sink_gate.load() != 0) sink->RenewAfterCutShort();
  sink->CancelEndedThreadsCalls();
  std::mutex exit_mutex;  // made before the lock that may hold it, and gone after
  std::unique_lock lock = LockAtExit(exit_mutex);
  m_stopping = true;
  m_stop_at = stop_at;
  // Whether the sink can take a frame is the sink's to say: the thread may
  // have been ended before it was ready (a port still opening, a widget
  // still asked what it is), and a frame is never sent to such a sink.
  DeliverLast(lock, *sink, {false, m_stop_at}, Say::kAtExit);
#else
  (void)stop_at;
  Stop();
#endif
}

#if defined(_WIN32)
std::unique_lock<std::mutex> FrameStreamer::LockAtExit(std::mutex& exit_mutex) {
  std::unique_lock lock(m_mutex, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  // The system ended the output thread while it held the lock, between
  // sink calls. Nothing else runs now, and only the host's calls (which the
  // device's lock keeps out) write the frame: the exit goes on under a lock
  // of its own. What the thread did under the lock is done anew: the copy
  // of the frame it may have been making (whatever that held is left), and
  // the newest frame goes as a change.
  new (&m_sending) std::vector<std::uint8_t>();
  m_caller_status.reset();
  m_last_sent.reset();
  m_repeats_left = 0;
  m_changed = m_has_frame;
  return std::unique_lock(exit_mutex);
}

void FrameStreamer::DeliverByANewSink(Clock::time_point stop_at) {
  std::mutex exit_mutex;  // made before the lock that may hold it, and gone after
  std::unique_lock lock = LockAtExit(exit_mutex);
  if (!m_has_frame) return;  // nothing was ever set: nothing to send
  lock.unlock();
  // Never destroyed: the process ends, and what it holds goes with it.
  FrameSink* const sink = m_make_sink().release();
  lock.lock();
  if (sink == nullptr) {
    m_report("the last levels did not go out at the exit: the output cannot be set up");
    return;
  }
  // The bound counts from here, as for a sink the thread made.
  m_stopping = true;
  m_stop_at = stop_at;
  m_sink_made_at = Clock::now();
  m_first_tried_at.reset();
  m_last_sent.reset();
  m_repeats_left = 0;
  m_changed = true;
  DeliverLast(lock, *sink, {false, Clock::now()}, Say::kAtExit);
}
#endif

void FrameStreamer::AbandonAfterFork() {
  // No lock: the thread that may have held it does not exist in this process.
  if (FrameSink* sink = m_sink.load()) sink->AbandonAfterFork();
}

void FrameStreamer::Run() noexcept {
  // Nothing may escape the thread: that would end the host.
  try {
    Stream();
  } catch (const std::exception& error) {
    m_report(std::string("the output stopped: ") + error.what() + "; levels are no longer sent");
  } catch (...) {
    m_report("the output stopped on an unknown error; levels are no longer sent");
  }
  {
    const std::lock_guard lock(m_mutex);
    m_sink_ready = false;
  }
  m_sink.store(nullptr);
}

std::unique_ptr<FrameSink> FrameStreamer::MakeSink(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    lock.unlock();
    std::unique_ptr<FrameSink> sink;
    {
      // Known to the streamer within the call: a forked child's abandoned
      // streamer still holds it then.
      const SinkCall call(*this);
      sink = m_make_sink();
      m_sink.store(sink.get());
    }
    lock.lock();
    m_sink_made_at = Clock::now();
    m_first_tried_at.reset();
    if (!sink && m_status) {
      m_status->Reported({.line = m_status->Kind() + ": cannot start",
                          .problem = "its output cannot be set up",
                          .fix = "see the stand-in's messages, on standard error or in the "
                                 "system's log, for why"},
                         std::chrono::system_clock::now());
    }
    // No output now (it said why): it is looked for again while the
    // session lasts.
    if (sink || m_wake.wait_for(lock, kSinkRetry, [this] { return m_stopping; })) return sink;
  }
}

std::optional<FrameStreamer::Clock::time_point> FrameStreamer::Due(Clock::time_point now,
                                                                   bool keep_alive) const {
  if (!m_has_frame) return std::nullopt;
  if (!m_last_sent) return now;
  if (m_changed) return *m_last_sent + FrameInterval(m_frame.size());
  if (m_repeats_left > 0) {
    return *m_last_sent + std::max(m_timing.repeat_interval, FrameInterval(m_frame.size()));
  }
  if (keep_alive) return *m_last_sent + m_timing.keep_alive;
  return std::nullopt;
}

SinkStatus FrameStreamer::SendNewest(std::unique_lock<std::mutex>& lock, FrameSink& sink,
                                     Clock::time_point now) {
  m_sending = m_frame;
  const bool change = m_changed;
  m_changed = false;
  lock.unlock();
  SinkStatus status;
  {
    const SinkCall call(*this);
    status = sink.Send(m_sending, now);
    ReportStatus(sink, true);
  }
  lock.lock();
  m_caller_status.reset();     // the thread's is newer
  m_last_sent = Clock::now();  // intervals count from the end of a send
  m_repeats_left = change ? m_timing.repeats : std::max(m_repeats_left - 1, 0);
  return status;
}

void FrameStreamer::Stream() {
  std::unique_lock lock(m_mutex);
  // The sink's last call is its destruction, also when a call throws: it
  // is unknown to the streamer before it is destroyed, so that nothing
  // (the exit, a fork) reaches it half destroyed.
  struct OwnedSink {
    FrameStreamer& streamer;
    std::unique_ptr<FrameSink> sink;
    ~OwnedSink() { Destroy(); }
    void Destroy() {
      if (!sink) return;
      const SinkCall call(streamer);
      streamer.m_sink.store(nullptr);
      sink.reset();
    }
  };
  // An output that can tell without sending what stands in its way (is
  // OLA there? which networks are up?) makes its sink only for the first
  // frame: until then its probe tells the status, now and again.
  if (m_probe) {
    while (!m_stopping && !m_has_frame) {
      lock.unlock();
      {
        const SinkCall call(*this);
        SinkReport report = m_probe();
        if (m_status) m_status->Reported(std::move(report), std::chrono::system_clock::now());
      }
      lock.lock();
      m_wake.wait_for(lock, kProbeEvery, [this] { return m_stopping || m_has_frame; });
    }
    if (!m_has_frame) return;  // stopped before the first frame: nothing to send
  }
  OwnedSink owned{*this, MakeSink(lock)};
  if (!owned.sink) return;  // stopped before any output could be had
  FrameSink* const sink = owned.sink.get();
  // Nothing goes, not even a connection, before there is something to send;
  // unless the sink is one that others on the network must find from the
  // start (an Art-Net controller answers polls).
  if (!sink->PresentFromStart()) {
    m_wake.wait(lock, [this] { return m_stopping || m_has_frame; });
  }

  SinkStatus status{false, Clock::now()};
  m_last_sent.reset();
  m_repeats_left = 0;
  while (!m_stopping) {
    // What a host's call sent meanwhile is newer than what the thread knew.
    if (m_caller_status) {
      status = *m_caller_status;
      m_caller_status.reset();
    }
    m_sink_ready = status.ready;
    const auto now = Clock::now();
    if (now >= status.service_at) {
      const bool was_ready = status.ready;
      lock.unlock();
      {
        const SinkCall call(*this);
        status = sink->Service(now);
        ReportStatus(*sink, false);
      }
      lock.lock();
      m_caller_status.reset();  // the thread's is newer
      if (!m_first_tried_at) m_first_tried_at = Clock::now();
      // Newly connected, a backlog gone, or a new receiver: the current
      // frame goes out at once, as a change does.
      if (status.ready && (!was_ready || status.refresh)) m_changed = m_has_frame;
      continue;
    }
    const std::optional<Clock::time_point> due =
        status.ready ? Due(now, true) : std::optional<Clock::time_point>();
    if (due && now >= *due) {
      status = SendNewest(lock, *sink, now);
      continue;
    }
    if (m_report_owed) {
      // A report skipped after a send: the status is never stale for long
      // while the thread waits.
      lock.unlock();
      {
        const SinkCall call(*this);
        ReportStatus(*sink, false);
      }
      lock.lock();
      continue;
    }
    m_wake.wait_until(lock, due ? std::min(*due, status.service_at) : status.service_at);
  }
  // No host's call sends from now on.
  m_sink_ready = false;
  if (m_caller_status) status = *m_caller_status;
  m_caller_status.reset();
  DeliverLast(lock, *sink, status);
  lock.unlock();
  owned.Destroy();
}

void FrameStreamer::ReportStatus(const FrameSink& sink, bool after_send) {
  if (!m_status) {
    m_report_owed = false;
    return;
  }
  // A send may come 44 times a second: the report is made a few times a
  // second at most then, but at once when the send changed the sink's state
  // (a send that failed).
  constexpr Clock::duration kEvery = std::chrono::milliseconds(200);
  const Clock::time_point now = Clock::now();
  const SinkState state = sink.State();
  if (after_send && state == m_reported_state && now - m_reported_at < kEvery) {
    m_report_owed = true;  // made before the thread waits
    return;
  }
  m_report_owed = false;
  m_reported_at = now;
  m_reported_state = state;
  m_status->Reported(sink.Report(), std::chrono::system_clock::now());
}

void FrameStreamer::DeliverLast(std::unique_lock<std::mutex>& lock, FrameSink& sink,
                                SinkStatus status, Say say) {
  if (!m_has_frame) return;
  // The sink is looked at this often meanwhile: the bound is short.
  constexpr Clock::duration kPoll = std::chrono::milliseconds(1);
  // The bound is for delivery, not for setting up: it counts from the stop,
  // or from when the sink was made and first tried to connect, whichever is
  // later. A thread that a busy machine kept waiting before its first try
  // still tries. A sink that becomes ready within the bound (a daemon that
  // answered late) has the whole bound again from then to deliver: at most
  // twice the bound in all.
  std::optional<Clock::time_point> ready_at;
  if (status.ready) ready_at = Clock::time_point::min();
  const auto deadline = [&] {
    if (!m_first_tried_at) return Clock::time_point::max();
    const Clock::time_point from = std::max({m_stop_at, m_sink_made_at, *m_first_tried_at});
    if (ready_at && *ready_at < from + m_timing.final_delivery) {
      return std::max(from, *ready_at) + m_timing.final_delivery;
    }
    return from + m_timing.final_delivery;
  };
  while (sink.State() != SinkState::kFinished) {
    const Clock::time_point now = Clock::now();
    if (status.ready && !ready_at) ready_at = now;
    // The newest frame, and the repeats that follow any change, go before
    // the stream ends: one lost datagram never loses the last level. The
    // time point's maximum means nothing is due.
    Clock::time_point due = Clock::time_point::max();
    if (status.ready) due = Due(now, false).value_or(Clock::time_point::max());
    const bool newest_went = m_last_sent && !m_changed;
    const bool repeats_wait = due != Clock::time_point::max();
    // Repeats the bound has no room for go at once, closer than a frame
    // apart: dropping them would leave the last level to one datagram.
    if (newest_went && repeats_wait && due >= deadline()) due = now;
    // A sink that has not tried yet is worth the wait; one that failed is
    // not. Past the bound, only a stream whose newest frame went may end.
    const bool can_end = newest_went && status.ready && sink.State() == SinkState::kReady;
    if ((now >= deadline() && !can_end) || Hopeless(sink.State())) {
      if (say == Say::kAtExit) {
        // Past the exit, lines go to the debugger's output only, and are
        // never news to anyone's memory.
        m_report("the last levels did not reach " + sink.Name() + " before the exit");
        return;
      }
      const std::string line = "the last levels did not reach " + sink.Name() + " before the stop";
      if (m_said == nullptr || m_said->IsNews(m_delivery_topic, line)) m_report(line);
      return;
    }
    if (now >= due) {
      status = SendNewest(lock, sink, now);
      continue;
    }
    const bool finish = status.ready && !repeats_wait && sink.State() == SinkState::kReady;
    lock.unlock();
    if (!finish) {
      std::this_thread::sleep_until(std::min({due, status.service_at, now + kPoll, deadline()}));
    }
    {
      const SinkCall call(*this);
      if (finish) {
        sink.Finish();
      } else {
        status = sink.Service(Clock::now());
      }
    }
    lock.lock();
    if (!m_first_tried_at) m_first_tried_at = Clock::now();
  }
  if (m_said != nullptr) m_said->Clear(m_delivery_topic);  // arrived: a failure is news again
}

}  // namespace q7341d
