#pragma once
// The sink contract: what a frame sink does (FrameSink), where it stands
// (SinkState), and the one place that says how it moves (SinkStates).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace q7341d {

/// Every sink is in one of these, and moves between them only through
/// SinkStates: a sink that has not tried yet can never read as one that
/// failed.
enum class SinkState {
  kStarting,        ///< not tried yet, or trying: opening, connecting, looking a name up
  kReady,           ///< frames go out
  kStalled,         ///< connected, but the far end takes nothing now
  kWaitingToRetry,  ///< tried and failed; tries again at a time of its own
  kFinishing,       ///< the stream is ending; waiting for the far end to confirm it all
  kFinished,        ///< ended, and the far end has everything that was sent
};

/// What happens to a sink.
enum class SinkEvent {
  kUp,         ///< it can send now (opened, connected, the far end reads again)
  kStall,      ///< the far end stopped taking what is sent
  kFail,       ///< opening, connecting, looking up or sending failed
  kRetry,      ///< the time to try again has come
  kFinish,     ///< the host stops: the stream is ended
  kConfirmed,  ///< the far end has confirmed everything sent
  kEnded,      ///< the end went out, and the protocol has no confirmation
};

/// The state that `event` leads to from `state`; nullopt when the event
/// cannot happen there (the state then stays as it is).
constexpr std::optional<SinkState> NextSinkState(SinkState state, SinkEvent event) {
  using S = SinkState;
  using E = SinkEvent;
  switch (state) {
    case S::kStarting:
      if (event == E::kUp) return S::kReady;
      if (event == E::kFail) return S::kWaitingToRetry;
      break;
    case S::kReady:
      if (event == E::kStall) return S::kStalled;
      if (event == E::kFail) return S::kWaitingToRetry;
      if (event == E::kFinish) return S::kFinishing;
      break;
    case S::kStalled:
      if (event == E::kUp) return S::kReady;
      if (event == E::kFail) return S::kWaitingToRetry;
      break;
    case S::kWaitingToRetry:
      if (event == E::kRetry) return S::kStarting;
      break;
    case S::kFinishing:
      if (event == E::kConfirmed || event == E::kEnded) return S::kFinished;
      if (event == E::kFail) return S::kWaitingToRetry;
      break;
    case S::kFinished:
      break;
  }
  return std::nullopt;
}

/// Waiting on the sink is pointless now: it failed and waits to retry, or
/// the far end has stopped taking what is sent.
constexpr bool Hopeless(SinkState state) {
  return state == SinkState::kWaitingToRetry || state == SinkState::kStalled;
}

/// A sink's state, moved only by events.
class SinkStates {
 public:
  SinkState Now() const { return m_state; }
  /// Applies `event`; false, with the state unchanged, when it cannot
  /// happen in this state.
  bool On(SinkEvent event) {
    const std::optional<SinkState> next = NextSinkState(m_state, event);
    if (next) m_state = *next;
    return next.has_value();
  }

 private:
  SinkState m_state = SinkState::kStarting;
};

/// What a sink can do now, and when it wants to be serviced again.
struct SinkStatus {
  using Clock = std::chrono::steady_clock;

  /// Connected, with nothing left unsent: a frame may go now.
  bool ready = false;
  /// Service must run again by then at the latest.
  Clock::time_point service_at;
  /// A new receiver came: the current frame goes again, as after a change.
  bool refresh = false;
};

/// What a sink tells of itself, for the panel's status line and its
/// details window.
struct SinkReport {
  /// A few words on where the levels go ("Art-Net 0:0:1 → node-1
  /// (10.0.0.7)"), or on what stops them when something does.
  std::string line;
  /// What stops it, in words ("no node has asked for Port-Address 0:0:1");
  /// empty when nothing does.
  std::string problem;
  /// The details, a line each ("sends to 10.0.0.7 (node-1)").
  std::vector<std::string> details;
};

/// A connection that frames go out through. Used only from the streamer's
/// own thread, so it needs no lock of its own. No call ever waits on the
/// network: connecting, writing and reading all carry on in Service.
class FrameSink {
 public:
  using Clock = SinkStatus::Clock;

  virtual ~FrameSink() = default;

  /// Carries on with what the connection needs: connects and reconnects,
  /// writes what is queued, reads answers. Reports problems itself.
  virtual SinkStatus Service(Clock::time_point now) = 0;
  /// Sends one frame. Only called while the last status was ready.
  virtual SinkStatus Send(std::span<const std::uint8_t> frame, Clock::time_point now) = 0;
  /// In a child process after fork(): closes the parent's connection here
  /// without a word on it, so that it ends when the parent ends it.
  virtual void AbandonAfterFork() {}
  /// At the process's end, on Windows: the system ended the streamer's
  /// thread inside a call of this sink's, and what that call was sending on
  /// may never take another packet. Opens new ways out for the last ones,
  /// leaving the old to the system, and says nothing.
  virtual void RenewAfterCutShort() {}

  /// The host is stopping, and every frame has been sent: ends the stream
  /// as the protocol does, and asks the far end to confirm that it has taken
  /// everything (SinkEvent::kFinish, then kConfirmed when it has). Only
  /// called while the last status was ready.
  virtual void Finish() = 0;
  /// Where the sink stands (sink_state.h).
  virtual SinkState State() const = 0;
  /// Names the far end for messages.
  virtual std::string Name() const { return "the output"; }
  /// What it tells the panel of itself now.
  virtual SinkReport Report() const { return {Name(), {}, {}}; }
  /// Serviced from the start of the session, before the first frame: others
  /// on the network find it from then on. Else nothing goes, not even a
  /// connection, before there is a frame.
  virtual bool PresentFromStart() const { return false; }

 protected:
  FrameSink() = default;
  FrameSink(const FrameSink&) = default;
  FrameSink& operator=(const FrameSink&) = default;
};

}  // namespace q7341d
