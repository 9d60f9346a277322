#pragma once
// What the outputs of the session do, for the panel: each output's status,
// kept by its streamer, and the board that the stand-in's own entry reads
// from any thread at any time. One short lock guards it all; nothing under
// it waits on anything.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/sink_state.h"

namespace q7341d {

/// One output's status: its kind, what its sink last reported (the
/// packets that left for each receiver among it), and since when what
/// stops it has stopped it.
class OutputStatus {
 public:
  using Time = std::chrono::system_clock::time_point;

  struct Snapshot {
    std::string kind;  ///< "sACN", "Art-Net", "OLA"
    SinkReport report;
    std::optional<Time> problem_since;
  };

  /// `first_line` stands until the sink reports ("sACN: starting").
  OutputStatus(std::string kind, std::string first_line);

  /// "sACN", "Art-Net", "OLA": set once, read without a lock.
  const std::string& Kind() const { return m_kind; }

  /// The sink's newest report.
  void Reported(SinkReport report, Time now);
  Snapshot Take() const;

 private:
  friend class StatusBoard;
  const std::string m_kind;
  Snapshot m_snapshot;  // guarded by the board's lock
};

/// The session's outputs and the settings they were made from: what the
/// stand-in's status entry describes.
class StatusBoard {
 public:
  /// A new session with these outputs, settings lines, and the user's own
  /// settings file (where settings go; empty when there is none).
  void Started(std::vector<std::shared_ptr<OutputStatus>> outputs,
               std::vector<std::string> settings, std::string settings_file = {});
  /// The session has stopped: the outputs are described as they ended.
  void Stopped();
  /// The text of the stand-in's status entry (see q7341d.h), at `now`
  /// (`steady_now` the same moment on the clock that packets are counted by).
  std::string Describe(OutputStatus::Time now, std::chrono::steady_clock::time_point steady_now =
                                                   std::chrono::steady_clock::now()) const;

 private:
  enum class Session { kNotStarted, kRunning, kStopped };
  Session m_session = Session::kNotStarted;
  std::vector<std::shared_ptr<OutputStatus>> m_outputs;
  std::vector<std::string> m_settings;
  std::string m_settings_file;
};

/// The process's board.
StatusBoard& TheStatusBoard();

/// Around fork(), on POSIX: the board's lock is held across it.
void LockStatusForFork();
void UnlockStatusAfterFork();

}  // namespace q7341d
