/*
 * Makes a DMX line on a plain serial port by switching the port's break on and off and then
 * writing the start code and slots. Service opens the port, writes on what is left of a frame,
 * drops input and moves the sink between its states; Send waits for its slot and starts one frame.
 * The frame stays in m_out, with m_out_done as the write position, until Carry has passed it whole
 * to the port. Failures go through Lost or Fail, which drop the port and set m_retry_at, the time
 * from which Service tries again.
 */
#include "usb/open_dmx_sink.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/precise_clock.h"
#include "usb/serial_words.h"

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using Clock = FrameSink::Clock;

// The DMX line itself: 250,000 baud, 8 data bits, no parity, 2 stop bits.
constexpr LineSettings kDmxLine{250000, true};
constexpr std::size_t kSlots = 512;
constexpr Clock::duration kOpenAgainAfter = 1s;

// Rates outside 1 to 44 are pulled in, so a rate of 0 gives a period of one second. At 44 the
// period is about 22.73 ms, and 513 octets of 11 bits at 4 µs a bit take 22.57 ms, which leaves
// little beyond the break and the mark.
Clock::duration PeriodOf(const UsbSettings& settings) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0) /
                                                     std::clamp(settings.rate, 1, 44));
}

class OpenDmxSink final : public FrameSink {
 public:
  OpenDmxSink(const UsbSettings& settings, Reporter report, SerialSystem system)
      : m_settings(settings),
        m_period(PeriodOf(settings)),
        m_break(
            std::chrono::microseconds(std::max(settings.break_us, UsbSettings::kShortestBreak))),
        m_mark(std::chrono::microseconds(std::max(settings.mark_us, UsbSettings::kShortestMark))),
        m_report(std::move(report)),
        m_system(std::move(system)) {}

  SinkStatus Service(Clock::time_point now) override {
    switch (m_states.Now()) {
      case SinkState::kWaitingToRetry:
        if (now < m_retry_at) return {false, m_retry_at};
        m_states.On(SinkEvent::kRetry);
        return Open(now);
      case SinkState::kStarting:
        return Open(now);
      case SinkState::kFinished:
        return {false, now + 1s};
      case SinkState::kReady:
      case SinkState::kStalled:
      case SinkState::kFinishing:
        break;
    }
    if (!Carry(now) || !Drain(now)) return {false, m_retry_at};
    // A port that cannot tell what it has unsent counts as empty; otherwise a finish or a stall
    // would wait here for an answer that does not come.
    const std::optional<std::size_t> unsent = m_port->Unsent();
    const bool drained = m_out.empty() && (!unsent || *unsent == 0);
    if (m_states.Now() == SinkState::kFinishing) {
      if (drained) m_states.On(SinkEvent::kConfirmed);
      return {false, now + 1ms};
    }
    if (m_states.Now() == SinkState::kStalled && drained) m_states.On(SinkEvent::kUp);
    return Status(now);
  }

  // Relies on an open port and on a frame before that has left m_out, which is written over below.
  // It blocks the calling thread until the slot.
  SinkStatus Send(std::span<const std::uint8_t> frame, Clock::time_point now) override {
    // The streamer comes a little early; the slot is kept here.
    m_clock.SleepUntil(m_next_slot);
    // The frame before must have left the port, its last stop bits too, or
    // the break would cut it.
    const Clock::time_point give_up = Clock::now() + m_period;
    for (;;) {
      const std::optional<std::size_t> unsent = m_port->Unsent();
      if (!unsent || *unsent == 0) break;
      // The port still holds the frame before, a whole period after this slot. No break has been
      // set yet, so this frame is simply not sent, and Service ends the stall once the port has
      // drained.
      if (Clock::now() >= give_up) {
        m_states.On(SinkEvent::kStall);
        return {false, now + 10ms};
      }
      m_clock.SleepUntil(Clock::now() + 200us);
    }
    const Clock::time_point start = Clock::now();
    if (!m_port->SetBreak(true)) return LostCall(start, "the break");
    // Timed from when the port has it.
    PreciseClock::SpinUntil(Clock::now() + m_break);
    if (!m_port->SetBreak(false)) return LostCall(start, "the break's end");
    PreciseClock::SpinUntil(Clock::now() + m_mark);
    m_out.assign(1 + kSlots, 0);  // start code 0
    std::copy_n(frame.begin(), std::min(frame.size(), kSlots), m_out.begin() + 1);
    m_out_done = 0;
    // Steady: the next slot a period after this one, unless this one came
    // more than a period late; then the rate starts afresh from here, with
    // no burst to catch up.
    const Clock::time_point base = start - m_next_slot > m_period ? start : m_next_slot;
    // With a 25 ms period and a slot at 100 ms, a start at 103 ms puts the next slot at 125 ms,
    // while a start at 130 ms puts it at 155 ms.
    m_next_slot = base + m_period;
    if (!Carry(Clock::now())) return {false, m_retry_at};
    return Status(Clock::now());
  }

  // Only asks for the end: Service goes on writing and confirms it once m_out and the port are
  // empty.
  void Finish() override { m_states.On(SinkEvent::kFinish); }
  SinkState State() const override { return m_states.Now(); }
  void AbandonAfterFork() override {
    if (m_port) m_port->AbandonAfterFork();
  }
  void CancelEndedThreadsCalls() override {
    if (!m_port || m_port->CancelOthersCalls()) return;
    // Closed, and left to the system, which may still write into it: the
    // port is opened anew, and the frame under way goes again whole.
    (void)m_port.release();
    OpenedPort opened = m_system.open(m_settings.port, kDmxLine);
    if (!opened.port) {
      Lost(Clock::now(), {.gone = opened.failure == OpenFailure::kNotThere, .error = opened.error});
      return;
    }
    m_port = std::move(opened.port);
    m_out_done = 0;
  }
  std::string Name() const override { return "the Open DMX cable on " + m_settings.port; }

  SinkReport Report() const override {
    if (m_states.Now() == SinkState::kWaitingToRetry) return m_problem;
    if (m_states.Now() == SinkState::kStarting) {
      return {.line = "USB: opening " + m_settings.port, .short_line = "USB: opening"};
    }
    SinkReport report;
    if (m_states.Now() == SinkState::kStalled) {
      report = {.line = "USB: cable takes nothing",
                .short_line = "USB: stalled",
                .problem = "the Open DMX cable on " + m_settings.port + " takes nothing",
                .fix = "unplug the cable and plug it in again"};
    } else {
      report = {.line = m_settings.port.size() <= 24 ? "USB: sending on " + m_settings.port
                                                     : std::string("USB: sending to the cable"),
                .short_line = "USB: sending"};
    }
    report.targets.push_back(
        {.name = "Open DMX cable",
         .address = m_settings.port,
         .universe = "its DMX output",
         .state = m_states.Now() == SinkState::kStalled ? "takes nothing" : "sending",
         .packets = m_packets});
    report.details.push_back("this PC makes the DMX line: " + std::to_string(m_settings.rate) +
                             " frames a second, break " + std::to_string(m_settings.break_us) +
                             " µs, mark after break " + std::to_string(m_settings.mark_us) + " µs");
    return report;
  }

 private:
  SinkStatus Open(Clock::time_point now) {
    if (m_settings.port.empty()) {
      return Fail(now, {.line = "USB: choose the cable's port",
                        .short_line = "USB: no port",
                        .problem = "an Open DMX cable cannot be found by asking",
                        .fix = "choose its port in this window"});
    }
    OpenedPort opened = m_system.open(m_settings.port, kDmxLine);
    if (!opened.port) {
      return Fail(now, CannotOpen(m_settings.port, opened.failure, opened.error),
                  opened.failure == OpenFailure::kNotThere);
    }
    m_port = std::move(opened.port);
    m_out.clear();
    m_out_done = 0;
    m_states.On(SinkEvent::kUp);
    m_next_slot = now;
    const std::string line =
        "USB: sending to the Open DMX cable on " + m_settings.port + (m_lost ? ", back" : "");
    // Told only when the words differ from the last ones; Lost empties m_said_up, so a port that
    // comes back is told each time.
    if (line != m_said_up) m_report(line);
    m_said_up = line;
    m_lost = false;
    m_problem = {};
    return {true, now};
  }

  // Writes as much of m_out as the port takes; false only when the port was lost. If it takes 200
  // of 513 octets and then would block, m_out_done stays at 200 and the next call goes on from
  // there.
  bool Carry(Clock::time_point now) {
    while (m_out_done < m_out.size()) {
      const SerialPort::Result wrote = m_port->Write(std::span(m_out).subspan(m_out_done));
      if (wrote.done > 0) {
        m_out_done += wrote.done;
        continue;
      }
      if (wrote.would_block) return true;
      return Lost(now, wrote);
    }
    if (!m_out.empty()) {
      m_packets.Count(now);
      m_out.clear();
      m_out_done = 0;
    }
    return true;
  }

  // Nothing is expected from the cable; what comes is read and dropped, a
  // bounded amount at a time, and tells when the device went away.
  bool Drain(Clock::time_point now) {
    std::array<std::uint8_t, 512> buffer{};
    // Eight reads of 512 octets are 4096 at most in one call, so a device that keeps sending
    // cannot hold up the frames.
    for (int i = 0; i < 8; ++i) {
      const SerialPort::Result got = m_port->Read(buffer);
      if (got.done > 0) continue;
      if (got.would_block) return true;
      return Lost(now, got);
    }
    return true;
  }

  SinkStatus LostCall(Clock::time_point now, const char* what) {
    Lost(now, {.error = std::string(what) + " could not be set"});
    return {false, m_retry_at};
  }

  // Returns false in every case, so that Carry and Drain can hand it on as their own result. The
  // error text is added only when the device is not known to be gone.
  bool Lost(Clock::time_point now, const SerialPort::Result& result) {
    m_said_up.clear();
    SinkReport report = WentAway(m_settings.port);
    if (!result.gone) report.problem += " (" + result.error + ")";
    Fail(now, std::move(report));
    m_lost = true;
    return false;
  }

  // `absent`: the cable is not there. After it went away, that is what the
  // words say already: they stay, and are not said again.
  SinkStatus Fail(Clock::time_point now, SinkReport problem, bool absent = false) {
    // The port and the rest of its frame go together: octets kept for a port opened later would be
    // the tail of a frame with no break before it.
    m_port.reset();
    m_out.clear();
    m_out_done = 0;
    m_states.On(SinkEvent::kFail);
    m_retry_at = now + kOpenAgainAfter;
    // After the cable is pulled, tries that find no port leave here, so m_problem still says that
    // it went away. Another failure, such as a denied port, goes on and replaces it.
    if (absent && m_lost) return {false, m_retry_at};
    if (problem.problem != m_problem.problem) {
      m_report("USB: " + problem.problem + "; " + problem.fix);
    }
    m_problem = std::move(problem);
    return {false, m_retry_at};
  }

  // Ready only with m_out empty, since Send writes over it. With octets left the next call is due
  // in 1 ms, otherwise in 20 ms.
  SinkStatus Status(Clock::time_point now) const {
    const bool ready = m_states.Now() == SinkState::kReady && m_out.empty();
    return {ready, now + (m_out.empty() ? 20ms : 1ms)};
  }

  const UsbSettings m_settings;
  const Clock::duration m_period;
  const Clock::duration m_break;
  const Clock::duration m_mark;
  const Reporter m_report;
  const SerialSystem m_system;
  SinkStates m_states;
  Clock::time_point m_retry_at{};
  SinkReport m_problem;
  PreciseClock m_clock;
  std::unique_ptr<SerialPort> m_port;
  std::vector<std::uint8_t> m_out;
  std::size_t m_out_done = 0;
  Clock::time_point m_next_slot{};
  PacketCount m_packets;
  bool m_lost = false;
  std::string m_said_up;
};

}  // namespace

std::unique_ptr<FrameSink> MakeOpenDmxSink(const UsbSettings& settings, Reporter report,
                                           SerialSystem system) {
  return std::make_unique<OpenDmxSink>(settings, std::move(report), std::move(system));
}

// At 40 frames a second both intervals are 25 ms less the coarse wake-up time, and at least 1 ms
// should that time be longer than the period. Send sleeps off what is left until the slot.
FrameStreamer::Timing OpenDmxTiming(const UsbSettings& settings) {
  FrameStreamer::Timing timing;
  // A little before each slot, changed or not: the line never rests.
  const Clock::duration early =
      std::max<Clock::duration>(PeriodOf(settings) - PreciseClock::CoarseWake(), 1ms);
  timing.min_interval = early;
  timing.keep_alive = early;
  return timing;
}

}  // namespace q7341d
