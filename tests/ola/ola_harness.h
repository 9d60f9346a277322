#pragma once
// A private olad for a test, an OLA client that watches a universe, peers
// that are not OLA, and the test's own standard error, line by line.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <ola/DmxBuffer.h>
#include <ola/client/ClientWrapper.h>
#include <ola/client/OlaClient.h>

namespace q7341::testing {

inline constexpr std::uint16_t kOlaPort = 9010;

/// olad started by olad.sh with a private configuration; stopped, by its
/// process id, when destroyed.
class PrivateOlad {
 public:
  struct Options {
    std::uint16_t port = kOlaPort;
    /// The Dummy output is patched to universe 1; otherwise there is none.
    bool patched = true;
    /// The E1.31 plugin receives sACN universe 1 into universe 1, on
    /// UseALocalSacnNetwork's network.
    bool sacn = false;
    /// The Art-Net plugin receives Port-Address 1 into universe 1, on
    /// UseArtNetNetworks' sender network (it holds port 6454 here).
    bool artnet = false;
  };

  /// Starts olad and waits until its RPC port answers.
  PrivateOlad() : PrivateOlad(Options{}) {}
  explicit PrivateOlad(Options options);
  PrivateOlad(const PrivateOlad&) = delete;
  PrivateOlad& operator=(const PrivateOlad&) = delete;
  ~PrivateOlad();

  bool Running() const { return m_pid > 0; }
  /// True while olad's process is there and has not ended (or crashed).
  bool Alive() const;
  /// The end of what olad logged (its warnings), for a failure's message.
  std::string LogTail() const;
  /// Kills olad at once, as a crash would.
  void Kill();
  /// Stops olad reading anything (SIGSTOP), as a blocked daemon would.
  void Pause();
  /// Lets it go on (SIGCONT).
  void Resume();

 private:
  std::string m_config_dir;
  pid_t m_pid = -1;
};

/// One frame of a universe as another OLA client sees it.
struct SeenFrame {
  std::chrono::steady_clock::time_point at;
  std::vector<std::uint8_t> slots;
  std::uint8_t priority = 0;  ///< the source priority OLA reports with it
};

inline void PrintTo(const SeenFrame& frame, std::ostream* os) {
  *os << frame.slots.size() << " slots";
}

/// Whether a frame has `level` at `channel` (from 1).
inline auto SlotIs(std::size_t channel, std::uint8_t level) {
  return [=](const SeenFrame& frame) {
    return frame.slots.size() >= channel && frame.slots[channel - 1] == level;
  };
}

/// An OLA client that records the frames of a universe on a thread of its
/// own: every frame sent to it as a registered client, or, polling, each
/// change it finds when it asks every few milliseconds. A registered client
/// that cannot keep up with a burst is dropped by olad; one that polls is not.
class UniverseWatcher {
 public:
  enum class Mode { kRegistered, kPolling };

  explicit UniverseWatcher(unsigned universe = 1, Mode mode = Mode::kRegistered);
  UniverseWatcher(const UniverseWatcher&) = delete;
  UniverseWatcher& operator=(const UniverseWatcher&) = delete;
  ~UniverseWatcher();

  /// True once connected and registered.
  bool Ready() const { return m_ready; }
  std::vector<SeenFrame> Frames() const;
  /// Waits until a frame satisfying `match` has been seen; false on timeout.
  template <typename Match>
  bool WaitFor(Match match, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_seen.wait_for(lock, timeout, [&] {
      for (const SeenFrame& frame : m_frames) {
        if (match(frame)) return true;
      }
      return false;
    });
  }
  /// Polling: when olad first answered after `since` (a stopped olad
  /// answers the fetch it was sent once it runs again); nullopt if not yet.
  std::optional<std::chrono::steady_clock::time_point> AnsweredSince(
      std::chrono::steady_clock::time_point since) const;
  /// Patches the Dummy device's output port to `universe`, as a technician
  /// would with ola_patch; true when OLA agreed.
  bool PatchDummyOutput(unsigned universe);

 private:
  void OnRegistered(const ola::client::Result& result);
  bool Poll();
  void Fetched(const ola::client::Result& result, const ola::client::DMXMetadata& metadata,
               const ola::DmxBuffer& data);
  void Record(const ola::client::DMXMetadata& metadata, const ola::DmxBuffer& data);
  void Patch(unsigned universe, std::shared_ptr<std::promise<bool>>* patched);
  static void Patched(std::shared_ptr<std::promise<bool>>* patched,
                      const ola::client::Result& result);
  void OnFrame(const ola::client::DMXMetadata& metadata, const ola::DmxBuffer& data);

  const unsigned m_universe;
  std::unique_ptr<ola::client::OlaClientWrapper> m_client;
  std::promise<bool> m_registered;
  bool m_fetching = false;  // a poll is waiting for its answer
  bool m_ready = false;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_seen;
  std::vector<SeenFrame> m_frames;
  std::vector<std::chrono::steady_clock::time_point> m_answers;  // polling: each fetch answered
  std::thread m_thread;
};

/// Makes the TCP buffers of this network namespace small, so that a daemon
/// that stops reading fills them within a couple of seconds, with loopback's segments
/// the size of Ethernet's. Only for sockets made afterwards; refuses (false)
/// outside a test's private network namespace.
bool UseSmallTcpBuffers();

/// Gives this network namespace a local network for sACN (sacn_network.sh):
/// 10.31.0.1 on a veth pair that carries the multicast groups. Packets never
/// leave the namespace. Refuses (false) outside a test's private network
/// namespace.
bool UseALocalSacnNetwork();
inline constexpr char kSacnInterfaceAddress[] = "10.31.0.1";

/// Gives this network namespace two more networks, as a PC with Wi-Fi and
/// Ethernet has (two_networks.sh): lan0 (10.41.1.1, the default route) and
/// wlan0 (10.41.2.1), whose far ends lan1 and wlan1 a capture can watch.
/// Refuses (false) outside a test's private network namespace.
bool UseTwoMoreNetworks();
/// Takes them away again.
void DropTwoMoreNetworks();

/// Gives this network namespace the Art-Net tests' networks
/// (artnet_networks.sh): with `what` "nodes", an0 (10.44.1.1) and bn0
/// (10.44.2.1), whose far ends (10.44.1.2, 10.44.2.2) are in namespaces of
/// their own, ArtNetNamespace("a") and ("b"); with "sender", art0
/// (10.44.3.1) to ArtNetNamespace("s") (10.44.3.2). Refuses (false) outside
/// a test's private network namespace.
bool UseArtNetNetworks(const char* what);
/// Takes them all away again.
void DropArtNetNetworks();
/// The name of the namespace at the far end of one of them.
std::string ArtNetNamespace(const char* which);
/// The name of the test's own network namespace (from in_netns.sh).
std::string ThisNamespace();

/// Runs an Art-Net peer of our own (artnet_peer.cpp) in namespace `ns`:
/// `mode` "hostile" or "dmx", at `address`, for `seconds`; how many
/// datagrams it sent, or -1 when it failed.
long RunArtNetPeer(const std::string& ns, const std::string& mode, const std::string& address,
                   int seconds);

/// An Art-Net node of our own (artnet_node), in namespace `ns`, answering
/// polls for `port_address` ("net:subnet:universe" or a number); with
/// `poll_to`, it polls there once; `flag` "--silent" or "--bound" as
/// artnet_node.cpp says. Ended, by its process id, when destroyed.
class ArtNetNode {
 public:
  ArtNetNode(const std::string& ns, const std::string& port_address,
             const std::string& poll_to = "", const std::string& flag = "");
  ArtNetNode(const ArtNetNode&) = delete;
  ArtNetNode& operator=(const ArtNetNode&) = delete;
  ~ArtNetNode();

  bool Ready() const { return m_ready; }
  /// Ends it now, as a node that is switched off.
  void Kill();
  /// Its log, a line per packet (artnet_node.cpp).
  std::vector<std::string> Lines() const;
  /// Waits until a line of its log holds `text` (" dmx ", " reply ");
  /// false on timeout.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout) const;

 private:
  std::string m_log;
  pid_t m_pid = -1;
  bool m_ready = false;
};

/// A USB Pro widget of our own (fake_widget) on a pseudo-terminal, which
/// answers as one does; linked at `link` when given (a /dev/serial/by-id
/// name, in a /dev of the test's own). Ended, by its process id, when
/// destroyed.
class FakeWidget {
 public:
  explicit FakeWidget(const std::string& link = "");
  FakeWidget(const FakeWidget&) = delete;
  FakeWidget& operator=(const FakeWidget&) = delete;
  ~FakeWidget();

  bool Ready() const { return !m_slave.empty(); }
  /// The port to open: the pseudo-terminal's slave.
  const std::string& Port() const { return m_slave; }
  /// Waits until a frame's slot 1 is `level`; false on timeout.
  bool WaitForSlot1(std::uint8_t level, std::chrono::milliseconds timeout) const;

 private:
  std::string m_folder;
  std::string m_slave;
  pid_t m_pid = -1;
};

/// A tshark capture of sACN (UDP port 5568) on `interface`, into a file of
/// its own. Ready once tshark shows a probe packet of ours (it says
/// "Capturing on" a few milliseconds before it captures); ended, by its
/// process id, once a last probe shows, when Stop is called or the capture
/// is destroyed.
class SacnCapture {
 public:
  /// `filter`, a capture filter, must take UDP port 5568 (the probes').
  explicit SacnCapture(const std::string& interface, const std::string& filter = "udp port 5568");
  SacnCapture(const SacnCapture&) = delete;
  SacnCapture& operator=(const SacnCapture&) = delete;
  ~SacnCapture();

  /// True once tshark captures.
  bool Ready() const { return m_ready; }
  /// Ends the capture, after what is on its way has arrived.
  void Stop();
  /// What tshark's own E1.31 dissector reads from the capture: a line per
  /// packet that `filter` (a display filter) keeps, with `fields`.
  std::vector<std::string> Decode(const std::string& filter,
                                  const std::vector<std::string>& fields) const;
  /// The packets that tshark's dissectors object to (malformed, warnings).
  std::string Complaints() const;
  /// Copies the capture to `path`, once stopped.
  bool SaveAs(const std::string& path) const;

 private:
  std::string m_interface;
  std::string m_file;
  pid_t m_pid = -1;
  bool m_ready = false;
};

/// The group that SacnCapture's probes go to (no universe's).
inline constexpr char kCaptureProbeGroup[] = "239.255.255.254";

/// One sACN data packet as SacnReceiver saw it.
struct ReceivedPacket {
  std::chrono::steady_clock::time_point at;
  std::string cid;  ///< in hexadecimal
  std::uint8_t sequence = 0;
  std::uint8_t options = 0;
  std::vector<std::uint8_t> slots;
};

/// A receiver of our own for sACN data packets (UDP port 5568), on a thread
/// of its own: on universe 1's group on UseALocalSacnNetwork's network, or
/// on a unicast address of this namespace's.
class SacnReceiver {
 public:
  explicit SacnReceiver(const char* unicast = nullptr);
  SacnReceiver(const SacnReceiver&) = delete;
  SacnReceiver& operator=(const SacnReceiver&) = delete;
  ~SacnReceiver();

  std::vector<ReceivedPacket> Packets() const;
  /// Waits until a packet's slot 1 is `level`; when it came, if it did.
  std::optional<std::chrono::steady_clock::time_point> WaitForSlot1(
      std::uint8_t level, std::chrono::steady_clock::duration timeout) const;
  /// Waits until `done` holds for the packets so far; true if it came to.
  /// The sender having ended says nothing of what this thread has read.
  bool WaitUntil(const std::function<bool(const std::vector<ReceivedPacket>&)>& done,
                 std::chrono::steady_clock::duration timeout) const;

 private:
  void Run();

  int m_socket = -1;
  std::atomic<bool> m_stop = false;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  std::vector<ReceivedPacket> m_packets;
  std::thread m_thread;
};

/// One ArtDmx as ArtNetReceiver saw it.
struct ReceivedArtDmx {
  std::chrono::steady_clock::time_point at;
  std::string from;  ///< the sender's address
  std::uint16_t port_address = 0;
  std::uint8_t sequence = 0;
  std::vector<std::uint8_t> slots;  ///< as long as the packet says
};

/// A receiver of our own for Art-Net's ArtDmx (UDP port 6454 on
/// `address`, a unicast address of this namespace's), on a thread of its
/// own. Bound to the address, it takes what is sent to it there even where
/// another socket holds port 6454 on every address.
class ArtNetReceiver {
 public:
  explicit ArtNetReceiver(const char* address);
  ArtNetReceiver(const ArtNetReceiver&) = delete;
  ArtNetReceiver& operator=(const ArtNetReceiver&) = delete;
  ~ArtNetReceiver();

  std::vector<ReceivedArtDmx> Packets() const;
  /// Waits until an ArtDmx's slot 1 is `level`; true if it came.
  bool WaitForSlot1(std::uint8_t level, std::chrono::steady_clock::duration timeout) const;

 private:
  void Run();

  int m_socket = -1;
  std::atomic<bool> m_stop = false;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  std::vector<ReceivedArtDmx> m_packets;
  std::thread m_thread;
};

/// A peer on 127.0.0.1 that is not OLA, on a thread of its own.
class FakePeer {
 public:
  enum class Kind {
    kNeverAccepts,      ///< its queue of connections is full: connects hang
    kClosesAtOnce,      ///< accepts and closes at once
    kWritesThenResets,  ///< accepts, writes a few bytes, then resets
    kNeverReads,        ///< accepts and then neither reads nor closes
  };

  /// Listens on `port`; 0 picks a free one.
  FakePeer(Kind kind, std::uint16_t port = kOlaPort);
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;
  /// Closes every connection and the listener.
  ~FakePeer();

  /// Connections accepted so far.
  int Accepted() const { return m_accepted.load(); }
  std::uint16_t Port() const { return m_port; }

 private:
  void Serve();

  const Kind m_kind;
  std::uint16_t m_port = 0;
  int m_listener = -1;
  int m_wake[2] = {-1, -1};
  std::vector<int> m_connections;  // owned by the thread until it ends
  std::vector<int> m_fillers;      // our own connections that fill the queue
  std::atomic<int> m_accepted = 0;
  std::thread m_thread;
};

/// Where a test host's standard error goes.
enum class HostStderr {
  kInherited,       ///< this process's own
  kCaptured,        ///< a pipe read into HostRun::errors
  kPausedTerminal,  ///< a terminal whose output is stopped, as by Ctrl+S
  kFullPipe,        ///< a pipe that is full and that nobody reads
  kClosedPipe,      ///< a pipe whose reader has gone
};

struct HostOptions {
  std::vector<std::string> args = {};         ///< after the mode
  std::vector<std::string> environment = {};  ///< NAME=VALUE, added to this process's own
  HostStderr errors_to = HostStderr::kInherited;
  /// Longer than that, and the host counts as hung and is killed.
  std::chrono::milliseconds timeout{20000};
  /// A command that runs the host (another user's, another mount
  /// namespace's), found in PATH; the host's words follow it.
  std::vector<std::string> command_prefix = {};
};

/// How a run of the stand-in's test host ended.
struct HostRun {
  int status = -1;     ///< exit status, or 128 + the signal
  bool hung = false;   ///< killed after the timeout
  std::string output;  ///< its standard output
  std::string errors;  ///< its standard error, when captured
  /// From its "returning" line to the end of the process.
  std::chrono::steady_clock::duration exit_after_return{};
};

/// "LD_PRELOAD=" and `library`: the library itself where its path can
/// stand there, else a copy of it in a folder of this process's own under
/// /tmp, as a preload list cannot hold a blank or a colon (a clone may sit in
/// "a folder ü").
std::string PreloadSetting(const std::string& library);

/// Runs `program MODE ARGS...` as `options` say, with SIGPIPE at its
/// default, and waits for it to end.
HostRun RunHost(const std::string& program, const std::string& mode, const HostOptions& options);
inline HostRun RunHost(const std::string& program, const std::string& mode,
                       const std::vector<std::string>& environment) {
  return RunHost(program, mode, HostOptions{{}, environment});
}

/// Collects what this process writes on standard error, line by line, and
/// passes it on.
class StderrLines {
 public:
  StderrLines();
  StderrLines(const StderrLines&) = delete;
  StderrLines& operator=(const StderrLines&) = delete;
  ~StderrLines();

  std::vector<std::string> Lines() const;
  /// Lines that contain `text`.
  int Count(std::string_view text) const;
  /// Waits until `count` lines contain `text`; false on timeout.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout, int count = 1) const;

 private:
  int m_saved = -1;
  int m_read = -1;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_lines;
  std::thread m_thread;
};

}  // namespace q7341::testing
