#pragma once
// Where a frame sink stands, and the one place that says how it moves.

#include <optional>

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
      if (event == E::kConfirmed) return S::kFinished;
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

}  // namespace q7341d
