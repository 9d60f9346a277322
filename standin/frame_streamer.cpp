#include "frame_streamer.h"

#include <optional>
#include <string>
#include <utility>

namespace q7341d {

FrameStreamer::FrameStreamer(SinkFactory make_sink, Timing timing, Reporter report)
    : m_make_sink(std::move(make_sink)), m_timing(timing), m_report(std::move(report)) {}

FrameStreamer::~FrameStreamer() { Stop(); }

void FrameStreamer::Start() {
  if (m_thread.joinable()) return;
  {
    const std::lock_guard lock(m_mutex);
    m_has_frame = false;
    m_changed = false;
    m_stopping = false;
  }
  m_thread = std::thread(&FrameStreamer::Run, this);
}

void FrameStreamer::Update(std::span<const std::uint8_t> frame) {
  {
    const std::lock_guard lock(m_mutex);
    m_frame.assign(frame.begin(), frame.end());
    m_has_frame = true;
    m_changed = true;
  }
  m_wake.notify_one();
}

void FrameStreamer::Stop() {
  if (!m_thread.joinable()) return;
  {
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void FrameStreamer::Run() {
  std::unique_lock lock(m_mutex);
  // Nothing to set up before there is something to send.
  m_wake.wait(lock, [this] { return m_stopping || m_has_frame; });
  if (m_stopping) return;
  lock.unlock();
  const std::unique_ptr<FrameSink> sink = m_make_sink();
  lock.lock();
  if (!sink) {
    m_wake.wait(lock, [this] { return m_stopping; });
    return;
  }

  bool connected = false;
  bool problem_reported = false;
  auto next_attempt = Clock::now();
  std::optional<Clock::time_point> last_sent;         // any frame: for keep-alive
  std::optional<Clock::time_point> last_change_sent;  // a changed frame: for the limit
  std::vector<std::uint8_t> frame;

  while (!m_stopping) {
    const auto now = Clock::now();
    if (!connected && now >= next_attempt) {
      lock.unlock();
      connected = sink->Connect();
      lock.lock();
      next_attempt = now + m_timing.retry;
      if (connected) {
        if (problem_reported) m_report("q7341d: connected to " + sink->Describe());
        problem_reported = false;
        m_changed = m_has_frame;  // the current frame goes out again at once
      } else if (!problem_reported) {
        m_report("q7341d: cannot reach " + sink->Describe() +
                 "; trying again every second, levels are kept");
        problem_reported = true;
      }
      continue;
    }

    std::optional<Clock::time_point> due;
    if (!connected) {
      due = next_attempt;
    } else if (m_has_frame) {
      // The frame limit thins changes; a keep-alive never holds one back.
      if (m_changed) {
        due = last_change_sent ? *last_change_sent + m_timing.min_interval : now;
      } else {
        due = last_sent ? *last_sent + m_timing.keep_alive : now;
      }
    }
    if (connected && due && now >= *due) {
      frame = m_frame;
      const bool change = m_changed;
      m_changed = false;
      lock.unlock();
      const bool sent = sink->Send(frame);
      lock.lock();
      last_sent = Clock::now();  // intervals count from the end of a send
      if (change) last_change_sent = last_sent;
      if (!sent) {
        sink->Disconnect();
        connected = false;
        next_attempt = now + m_timing.retry;
        m_changed = true;
        m_report("q7341d: lost the connection to " + sink->Describe() +
                 "; trying again every second");
        problem_reported = true;
      }
      continue;
    }

    if (due) {
      m_wake.wait_until(lock, *due);
    } else {
      m_wake.wait(lock);
    }
  }
  lock.unlock();
  sink->Disconnect();
}

}  // namespace q7341d
