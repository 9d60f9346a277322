#pragma once
// The sink contract: what a frame sink does (FrameSink), where it stands
// (SinkState), and the one place that says how it moves (SinkStates).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream/packet_count.h"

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

/// One receiver a sink sends to, or a node it knows of: a row of the
/// panel's details.
struct TargetReport {
  /// Who it is, for people: a node's name, "multicast on lan0", "olad".
  std::string name;
  /// Where it is: "10.0.0.7", "239.255.0.1"; empty when nothing says.
  std::string address;
  /// The universe as that receiver numbers it: "universe 0:0:1" for an
  /// Art-Net node, "universe 1" for sACN and OLA.
  std::string universe;
  /// What it does with the levels, in a few words: "takes it", "sending",
  /// "takes other universes", "cannot be reached".
  std::string state;
  /// The packets that left for it.
  PacketCount packets;
};

/// What a sink tells of itself, for the panel's status line and its
/// details window. Plain words, for people who light a show.
struct SinkReport {
  /// The output and where it stands, in a few words that fit the panel's
  /// line (about 30 characters): "Art-Net: sending to node-1", "OLA: not
  /// running".
  std::string line;
  /// Shorter still, for a line that names several outputs: "Art-Net:
  /// sending"; empty: `line`.
  std::string short_line = {};
  /// What stops it, in words ("no node takes universe 0:0:1"); empty when
  /// nothing does.
  std::string problem = {};
  /// What the user can do about it, naming the control in the window, the
  /// file or the variable that changes it; empty when nothing needs doing.
  std::string fix = {};
  /// The receivers, a row each.
  std::vector<TargetReport> targets = {};
  /// Other facts, a line each ("polls every 2.6 s on lan0").
  std::vector<std::string> details = {};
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
  /// As Send, but from the host's thread, inside its call: the first frame
  /// of a change leaves at once, without waking the output's thread. Only
  /// what never waits may happen here (a non-blocking send or write; no
  /// line said, no lock that another thread may hold long); nullopt when
  /// the frame must go by the thread instead (it cannot go so now, or a
  /// send failed, which the thread then meets and says). Called, like
  /// every other call, while no other call of the sink runs.
  virtual std::optional<SinkStatus> SendFromCaller(std::span<const std::uint8_t> /*frame*/,
                                                   Clock::time_point /*now*/) {
    return std::nullopt;
  }
  /// In a child process after fork(): closes the parent's connection here
  /// without a word on it, so that it ends when the parent ends it.
  virtual void AbandonAfterFork() {}
  /// At the process's end, on Windows: the system ended the streamer's
  /// thread inside a call of this sink's, and what that call was sending on
  /// may never take another packet. Opens new ways out for the last ones,
  /// leaving the old to the system, and says nothing.
  virtual void RenewAfterCutShort() {}
  /// At the process's end, on Windows: the system ended the streamer's
  /// thread, inside a call of this sink's or not. What that thread left
  /// under way is called off (a port is opened anew).
  virtual void CancelEndedThreadsCalls() {}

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
  virtual SinkReport Report() const { return {Name()}; }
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
