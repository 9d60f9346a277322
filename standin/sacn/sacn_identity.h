#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sacn/sacn_packet.h"

namespace q7341d {

/// Who this program is on the network as an sACN source. E1.31 asks a
/// source to keep its component identifier (CID): it is made from the
/// machine, the program's own file and the copy of it that runs, so every
/// run of a program is the same source, and two programs, or two copies of
/// one running at once, are two.
struct SourceIdentity {
  sacn::Cid cid{};
  /// For people: the program and the machine ("q7341-demo on DESK-7").
  std::string name = {};
  /// Where the sequence number is kept: a byte of a small file mapped into
  /// memory, which the system writes back also when the process is killed,
  /// so that a run after a crash starts past every number the dead one
  /// sent. Null when no such file can be had: the stream keeps its own.
  std::uint8_t* sequence = nullptr;
  /// Why there is no such file, for one line; empty when there is.
  std::string unkept = {};
};

/// This process's identity, made on its first use and kept for the life of
/// the process (a forked child makes its own: it is another running copy).
/// Made on a streamer's thread, within a sink call: a fork never meets it
/// half made.
const SourceIdentity& ThisSource();

/// The parts it is made of.
std::string MachineIdentity();  ///< Windows' machine GUID, or the system's machine id
std::string ProgramPath();      ///< the running program's file
std::string ComputerName();
/// Where the stand-in keeps what outlives a run: %LOCALAPPDATA%\q7341d, or
/// $XDG_STATE_HOME/q7341d (~/.local/state/q7341d). Empty when there is none.
std::string StateFolder();

/// The name shown for copy `copy` (0 for the first) of `program` on
/// `computer`: the program's file name without its folder and extension.
std::string SourceName(std::string_view program, std::string_view computer, int copy);

}  // namespace q7341d
