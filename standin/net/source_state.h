#pragma once
// This program as a source on the network: who it is (its CID and name),
// and the sequence numbers it keeps across runs, in a small file of each
// running copy's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/cid.h"
#include "report/report.h"

namespace q7341d {

/// What a source's identity is made of.
struct SourceOrigin {
  std::string machine;   ///< Windows' machine GUID, or the system's machine id
  std::string program;   ///< the running program's file
  std::string computer;  ///< the computer's name, for people
  /// Where state that outlives a run is kept; empty when there is none.
  std::string folder;
  /// This running process, unlike any other at any time (its id and start).
  std::string process;
};

/// The origin of this process: %LOCALAPPDATA%\q7341d, or
/// $XDG_STATE_HOME/q7341d (~/.local/state/q7341d) as its folder.
SourceOrigin ThisOrigin();

/// The streams whose sequence numbers are kept.
enum class SequenceOf : std::size_t { kSacn = 0, kArtNet = 1 };
inline constexpr std::size_t kKeptSequences = 2;

/// A source, and its sequence numbers. E1.31 asks a source to keep its
/// component identifier (CID): a claimed source's is made from the machine,
/// the program's own file and the copy of it that runs, so every run of a
/// program is the same source, and two programs, or two copies of one
/// running at once, are two. Where no state can be kept, each running copy
/// is still a source of its own, for this run only.
class SourceState {
 public:
  /// How far ahead of the numbers sent the kept number runs: a run after a
  /// crash starts at most this far past the dead run's last number, and
  /// receivers take a jump forward at once (E1.31 drops only what lies up
  /// to 20 behind). One write for this many packets.
  static constexpr int kReserve = 32;

  /// A source that keeps nothing across runs; `unkept` says why.
  SourceState(const Cid& cid, std::string name, std::string unkept = {});
  SourceState(const SourceState&) = delete;
  SourceState& operator=(const SourceState&) = delete;
  /// Lets go of its claim: the next run of the copy may take it.
  ~SourceState();

  /// The first copy of `origin` that no running copy holds: its state file
  /// (in `origin.folder`) is claimed for as long as the object lives, and
  /// the sequence numbers go on from where its last run left them. When no
  /// file can be had, a source of this process's own (Unkept says why).
  /// Lines about keeping (a disk that fills later) go to `report`, once.
  static std::unique_ptr<SourceState> Claim(const SourceOrigin& origin, Reporter report);
  /// A source of this running process's own, kept for this run only.
  static std::unique_ptr<SourceState> OfThisProcess(const SourceOrigin& origin, std::string unkept);

  const Cid& Identifier() const { return m_cid; }
  /// For people: the program and the machine ("q7341-demo on DESK-7").
  const std::string& Name() const { return m_name; }
  /// Empty while this source and its numbers are kept across runs; else why
  /// not, for one line.
  std::string Unkept() const;
  /// True when the source itself (its CID) is the next run's too; false for
  /// a source of this run's own.
  bool SourceKept() const { return m_file != nullptr; }
  /// The next sequence number of `stream`; it wraps after 255.
  std::uint8_t NextSequence(SequenceOf stream);
  /// As NextSequence, for a host's call: nullopt, with the number left as
  /// it is, when another thread has the numbers now or when the file is due
  /// to be written (that is the output thread's to do).
  std::optional<std::uint8_t> TryNextSequence(SequenceOf stream);

 private:
  struct File;

  bool Store(bool say);

  Cid m_cid;
  std::string m_name;
  Reporter m_report;
  mutable std::mutex m_mutex;
  std::unique_ptr<File> m_file;  // the claim, held for life; null: none
  bool m_writing = false;        // the numbers still go to the file
  std::string m_unkept;
  std::array<std::uint8_t, kKeptSequences> m_next{};
  std::array<std::uint8_t, kKeptSequences> m_kept{};  // what the file says: the next run's first
};

/// This process's source, claimed on its first use and kept for the life of
/// the process (a forked child claims its own: it is another running copy).
/// Used on a streamer's thread, within a sink call: a fork never meets it
/// half made.
SourceState& ThisSource();

/// The name shown for copy `copy` (0 for the first) of `program` on
/// `computer`: the program's file name without its folder and extension.
std::string SourceName(std::string_view program, std::string_view computer, int copy);

}  // namespace q7341d
