/*
 * Starts the outside parties a lighting test needs (a private olad, Art-Net nodes, a widget,
 * tshark, stub TCP peers, a host program) and turns what they emit into records a test can query.
 * Child processes are spawned with their output sent to a temporary folder or a pipe, polled until
 * they report readiness, and signalled and reaped when their owner ends. The in-process receivers
 * each run one thread that timestamps data, appends it to a vector under a mutex and notifies a
 * condition variable on which the WaitFor calls sleep. Destructors stop that thread before closing
 * the descriptors it uses. The network setup functions act only when Q7341_NETNS is set, so that
 * the machine's own network is left alone.
 */
#include "ola_harness.h"

#include "build_paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/ClientWrapper.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace q7341::testing {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// LD_PRELOAD separates its entries with spaces and colons, so a path containing either would be
// split into pieces. Such a library is copied to a folder whose path has neither: "/home/a
// b/libx.so" is served as /tmp/q7341-preload-…/libx.so. A path without them is passed through as
// it stands.
std::string PreloadSetting(const std::string& library) {
  if (library.find_first_of(" :") == std::string::npos) return "LD_PRELOAD=" + library;
  // One copy for the process, taken away when it ends.
  struct Copies {
    std::filesystem::path folder;
    ~Copies() {
      std::error_code ignored;
      // The error_code overload keeps remove_all from throwing out of a destructor that runs while
      // the process exits.
      if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
  };
  static Copies copies;
  // The folder is made on the first call that needs it and reused afterwards; an empty path means
  // there is none yet.
  if (copies.folder.empty()) {
    // mkdtemp rewrites the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char dir[] = "/tmp/q7341-preload-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    copies.folder = dir;
  }
  const std::filesystem::path copy =
      copies.folder / std::filesystem::path(library).filename().string();
  // Copies are told apart by file name alone: once a name is in the folder, later calls with that
  // name get the copy already there.
  if (!std::filesystem::exists(copy)) std::filesystem::copy_file(library, copy);
  return "LD_PRELOAD=" + copy.string();
}

// Runs the start script to completion and reads the process id of the olad it leaves behind from
// its standard output. On return the daemon is up and m_pid is positive; any failure throws.
PrivateOlad::PrivateOlad(Options options) {
  // olad.sh exits once olad answers; as subreaper this process inherits
  // olad and can reap it by its process id.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  char dir[] = "/tmp/q7341-olad-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_config_dir = dir;
  // The last argument picks one setup, and the first option set wins: with both sacn and patched
  // set the script is given "e131", with none of them "unpatched".
  const std::string command = "bash " + ShellWord(BuildPath(Q7341_OLAD_SCRIPT)) + " " +
                              m_config_dir + " " + std::to_string(options.port) + " " +
                              (options.sacn      ? "e131"
                               : options.artnet  ? "artnet"
                               : options.patched ? "patched"
                                                 : "unpatched");
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) throw std::runtime_error("cannot run olad.sh");
  long pid = -1;
  if (std::fscanf(out, "%ld", &pid) != 1) pid = -1;
  const int status = pclose(out);
  // Both tests are needed: the script may fail after printing a number, or succeed without
  // printing one, in which case pid is still -1.
  if (status != 0 || pid <= 0) throw std::runtime_error("olad did not start");
  m_pid = static_cast<pid_t>(pid);
}

// Stops and reaps olad before deleting the folder that holds its configuration and log. After
// Kill() m_pid is -1, so a daemon ended on purpose is not reported as having ended early.
PrivateOlad::~PrivateOlad() {
  if (m_pid > 0) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while olad still runs and its process id once it has ended. In
    // the second case this call has also reaped it, so no signal may be sent to that id any more.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      // It ended before its time: say how, for the failure that follows.
      std::fprintf(stderr, "olad ended early (status %d); the end of its log:\n", status);
      const std::string tail = "tail -n 20 '" + m_config_dir + "/olad.log' >&2";
      if (std::system(tail.c_str()) != 0) std::fprintf(stderr, "(no log)\n");
    } else {
      kill(m_pid, SIGCONT);  // a paused olad cannot end
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string command = "rm -rf '" + m_config_dir + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "cannot remove %s\n", m_config_dir.c_str());
}

bool PrivateOlad::Alive() const {
  if (m_pid <= 0) return false;
  // Zeroed first because waitid, when nothing has ended, reports success and leaves si_pid at 0;
  // that zero is what tells a running olad from an ended one.
  siginfo_t info{};
  // Looked at without reaping it: the destructor still stops it.
  return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// SIGKILL also ends a paused olad, so no SIGCONT is needed here. Clearing m_pid turns later calls
// of Pause, Resume, Alive and the destructor's wait into no-ops.
void PrivateOlad::Kill() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

void PrivateOlad::Pause() {
  if (m_pid > 0) kill(m_pid, SIGSTOP);
}

void PrivateOlad::Resume() {
  if (m_pid > 0) kill(m_pid, SIGCONT);
}

// Watches one universe in one of two ways: olad pushes frames to OnFrame, or a timer fetches them
// through Poll and Fetched. It blocks until registration is answered. If Setup fails, the thread
// is never started and m_ready is not set here, which PatchDummyOutput and the destructor both
// test.
UniverseWatcher::UniverseWatcher(unsigned universe, Mode mode)
    : m_universe(universe), m_client(std::make_unique<ola::client::OlaClientWrapper>(false)) {
  if (!m_client->Setup()) return;
  ola::client::OlaClient* client = m_client->GetClient();
  // The future is taken before anything can fulfil the promise, and is waited on only after the
  // thread runs, because OnRegistered is called from that thread's loop.
  std::future<bool> registered = m_registered.get_future();
  if (mode == Mode::kRegistered) {
    // Set before registering, so that a frame arriving right after the registration already has
    // somewhere to go.
    client->SetDMXCallback(ola::NewCallback(this, &UniverseWatcher::OnFrame));
    client->RegisterUniverse(universe, ola::client::REGISTER,
                             ola::NewSingleCallback(this, &UniverseWatcher::OnRegistered));
  } else {
    // Polling needs no registration, so the promise is kept at once and the get() below returns
    // without waiting.
    m_registered.set_value(true);
    // The interval is in milliseconds: a fetch is attempted about every 2 ms, which bounds how
    // finely a change can be dated.
    m_client->GetSelectServer()->RegisterRepeatingTimeout(
        2, ola::NewCallback(this, &UniverseWatcher::Poll));
  }
  m_thread = std::thread([this] { m_client->GetSelectServer()->Run(); });
  m_ready = registered.get();
}

UniverseWatcher::~UniverseWatcher() {
  if (m_thread.joinable()) {
    ola::io::SelectServer* server = m_client->GetSelectServer();
    // Terminate is queued through Execute so that it runs inside the loop's own thread; the join
    // then waits for Run() to return. Only after that may the client be destroyed.
    server->Execute(ola::NewSingleCallback(server, &ola::io::SelectServer::Terminate));
    m_thread.join();
  }
}

std::vector<SeenFrame> UniverseWatcher::Frames() const {
  const std::lock_guard lock(m_mutex);
  return m_frames;
}

// Patches port 0 of device 1 as an output to the universe and reports whether olad agreed. False
// also covers a watcher that never became ready and an answer that takes longer than 5 s.
bool UniverseWatcher::PatchDummyOutput(unsigned universe) {
  if (!m_ready) return false;
  // Shared with the answer, which may come after this has given up.
  auto* patched = new std::shared_ptr<std::promise<bool>>(std::make_shared<std::promise<bool>>());
  std::future<bool> done = (*patched)->get_future();
  // The client belongs to the watcher's thread: patch from there.
  m_client->GetSelectServer()->Execute(
      ola::NewSingleCallback(this, &UniverseWatcher::Patch, universe, patched));
  return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready && done.get();
}

// Runs in the watcher's thread and only passes the promise on; Patched takes over its ownership.
void UniverseWatcher::Patch(unsigned universe, std::shared_ptr<std::promise<bool>>* patched) {
  m_client->GetClient()->Patch(1, 0, ola::client::OUTPUT_PORT, ola::client::PATCH, universe,
                               ola::NewSingleCallback(&UniverseWatcher::Patched, patched));
}

void UniverseWatcher::Patched(std::shared_ptr<std::promise<bool>>* patched,
                              const ola::client::Result& result) {
  (*patched)->set_value(result.Success());
  // Frees the heap-held shared_ptr that PatchDummyOutput created. The promise lives in that
  // allocation and not on the caller's stack, so an answer after the 5 s is written to valid
  // memory.
  delete patched;
}

void UniverseWatcher::OnRegistered(const ola::client::Result& result) {
  m_registered.set_value(result.Success());
}

// Gives the time of the first successful fetch at or after `since`, or nullopt if none has come
// yet. Only Fetched records answers, so a watcher in registered mode has none.
std::optional<std::chrono::steady_clock::time_point> UniverseWatcher::AnsweredSince(
    std::chrono::steady_clock::time_point since) const {
  const std::lock_guard lock(m_mutex);
  // The binary search relies on m_answers being in ascending order, which holds because one thread
  // appends steady_clock readings. With answers at 10, 14 and 18 ms and since = 12 ms, it finds
  // 14.
  const auto answered = std::lower_bound(m_answers.begin(), m_answers.end(), since);
  if (answered == m_answers.end()) return std::nullopt;
  return *answered;
}

bool UniverseWatcher::Poll() {
  // At most one fetch is outstanding: while olad is slow or paused the timer keeps firing, but
  // requests don't pile up. Fetched clears the flag.
  if (!m_fetching) {
    m_fetching = true;
    m_client->GetClient()->FetchDMX(m_universe,
                                    ola::NewSingleCallback(this, &UniverseWatcher::Fetched));
  }
  // Returning true keeps the repeating timeout registered; false would end the polling for good.
  return true;
}

void UniverseWatcher::Fetched(const ola::client::Result& result,
                              const ola::client::DMXMetadata& metadata,
                              const ola::DmxBuffer& data) {
  // Cleared before the success test, because a failed fetch that left it set would stop Poll from
  // ever asking again.
  m_fetching = false;
  if (!result.Success()) return;
  {
    const std::lock_guard lock(m_mutex);
    // Noted for unchanged data too: AnsweredSince tells that olad responds, while Frames() tells
    // what changed.
    m_answers.push_back(std::chrono::steady_clock::now());
    // A frame is kept only if its slots differ from the last one kept, in value or in number. The
    // first answer is always kept. The lock is confined to this block because Record takes the
    // same mutex again.
    if (!m_frames.empty() && std::equal(m_frames.back().slots.begin(), m_frames.back().slots.end(),
                                        data.GetRaw(), data.GetRaw() + data.Size())) {
      return;  // nothing new
    }
  }
  Record(metadata, data);
}

void UniverseWatcher::OnFrame(const ola::client::DMXMetadata& metadata,
                              const ola::DmxBuffer& data) {
  Record(metadata, data);
}

void UniverseWatcher::Record(const ola::client::DMXMetadata& metadata, const ola::DmxBuffer& data) {
  SeenFrame frame{std::chrono::steady_clock::now(),
                  std::vector<std::uint8_t>(data.GetRaw(), data.GetRaw() + data.Size()),
                  metadata.priority};
  {
    const std::lock_guard lock(m_mutex);
    m_frames.push_back(std::move(frame));
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  m_seen.notify_all();
}

// Shrinks TCP's buffers so that a peer that doesn't read makes the sender block after little data.
// False means the setting could not be made or this is not a test namespace.
bool UseSmallTcpBuffers() {
  // Never the machine's own settings: only inside in_netns.sh's namespace.
  if (std::getenv("Q7341_NETNS") == nullptr) return false;
  for (const char* name : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
    std::ofstream file(name);
    file << "4096 16384 65536\n";
    // The kernel accepts or refuses the values when they are written, and the stream holds them
    // until flushed, so only the flush shows a refusal.
    if (!file.flush()) return false;
  }
  // Loopback's segments (64 KiB) would be larger than these buffers: a
  // receiver then never announces that it has room again, and the sender
  // finds out only from its ever slower window probes. An Ethernet-sized
  // segment keeps TCP as it is on a real network.
  return std::system("ip link set lo mtu 1500") == 0;
}

// The environment is tested first, so outside a test namespace the script is not started at all
// and the result is false.
bool UseALocalSacnNetwork() {
  return std::getenv("Q7341_NETNS") != nullptr &&
         std::system(("bash " + ShellWord(BuildPath(Q7341_SACN_NETWORK_SCRIPT))).c_str()) == 0;
}

bool UseTwoMoreNetworks() {
  return std::getenv("Q7341_NETNS") != nullptr &&
         std::system(("bash " + ShellWord(BuildPath(Q7341_TWO_NETWORKS_SCRIPT))).c_str()) == 0;
}

// `what` is appended to the command line unquoted, so it has to be plain words that the script
// understands.
bool UseArtNetNetworks(const char* what) {
  return std::getenv("Q7341_NETNS") != nullptr &&
         std::system(
             ("bash " + ShellWord(BuildPath(Q7341_ARTNET_NETWORKS_SCRIPT)) + " " + what).c_str()) ==
             0;
}

void DropArtNetNetworks() {
  if (std::system(
          ("bash " + ShellWord(BuildPath(Q7341_ARTNET_NETWORKS_SCRIPT)) + " down").c_str()) != 0) {
    std::fprintf(stderr, "the Art-Net networks stay\n");
  }
}

// Derives a sibling namespace's name: with Q7341_NETNS set to "net7" and `which` being "a" it
// gives "net7-a". Without the variable the result is just "-a".
std::string ArtNetNamespace(const char* which) {
  const char* ns = std::getenv("Q7341_NETNS");
  return std::string(ns != nullptr ? ns : "") + "-" + which;
}

std::string ThisNamespace() {
  const char* ns = std::getenv("Q7341_NETNS");
  return ns != nullptr ? ns : "";
}

void DropTwoMoreNetworks() {
  if (std::system(("bash " + ShellWord(BuildPath(Q7341_TWO_NETWORKS_SCRIPT)) + " down").c_str()) !=
      0) {
    std::fprintf(stderr, "the two networks stay\n");
  }
}

namespace {

// Runs a shell command and returns all of its standard output, blocking until the command closes
// it. The exit status is dropped, so a failed command and one that printed nothing look alike to
// the caller.
std::string Output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t size; (size = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, size);
    }
    pclose(pipe);
  }
  return output;
}

// tshark reading `file` with sACN decoded from any port: by port alone, a
// packet from an ephemeral port that the dissector's table gives another
// protocol (34962, 44818, ...) is taken for that one.
std::string ReadCapture(const std::string& file) {
  return "tshark -r '" + file +
         "' -o acn.dmx_enable:TRUE --enable-heuristic acn -o udp.try_heuristic_first:TRUE";
}

}  // namespace

std::string PrivateOlad::LogTail() const {
  return Output("tail -n 20 '" + m_config_dir + "/olad.log'");
}

// Starts the node inside namespace `ns` and waits until it prints "ready", for 30 s at most. It
// doesn't throw when the spawn fails or the wait runs out: m_ready then stays unset and the caller
// has to look at it.
ArtNetNode::ArtNetNode(const std::string& ns, const std::string& port_address,
                       const std::string& poll_to, const std::string& flag) {
  char dir[] = "/tmp/q7341-node-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_log = std::string(dir) + "/node.log";
  const std::string printed = std::string(dir) + "/printed.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The node's standard output goes to a file instead of a pipe, so nothing has to drain it while
  // it runs and the loop below can simply read it again.
  posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> words = {"ip", "netns", "exec", ns, BuildPath(Q7341_ARTNET_NODE)};
  // Optional words are left out and not passed as empty strings, which would shift the node's
  // arguments. The order is: flag, port address, log file, poll target.
  if (!flag.empty()) words.push_back(flag);
  words.insert(words.end(), {port_address, m_log});
  if (!poll_to.empty()) words.push_back(poll_to);
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must be complete by here; adding another
  // could move them and leave the pointers dangling.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&m_pid, "ip", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // Marks that there is no child, so that Kill() neither signals nor waits for anything.
    m_pid = -1;
    return;
  }
  // Ready once it says so, which it does once it holds the port: as long
  // as a busy machine takes to start it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!m_ready && std::chrono::steady_clock::now() < deadline) {
    m_ready = Output("cat '" + printed + "'").find("ready") != std::string::npos;
    if (!m_ready) usleep(20'000);
  }
}

// Starts the widget program, which records what it receives in a file, and learns from its first
// line which device path to use. m_slave stays empty if the program could not be started or did
// not answer within 30 s.
FakeWidget::FakeWidget(const std::string& link) {
  char dir[] = "/tmp/q7341-widget-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_folder = dir;
  const std::string printed = m_folder + "/printed.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> words = {BuildPath(Q7341_FAKE_WIDGET), "--kind", "pro", "--record",
                                    m_folder + "/record"};
  if (!link.empty()) words.insert(words.end(), {"--link", link});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    m_pid = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (m_slave.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream said(printed);
    std::string word;
    // Expects "ready PATH". A file that is still empty, or has another first word, fails the test;
    // m_slave is then cleared, because the loop takes a non-empty path to mean that the widget is
    // ready.
    if (said >> word >> m_slave && word == "ready") break;
    m_slave.clear();
    usleep(10'000);
  }
}

FakeWidget::~FakeWidget() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}

// True once any frame recorded since the start has this level in its first slot, so a level seen
// before the call counts as well. The record is read from the beginning on each round.
bool FakeWidget::WaitForSlot1(std::uint8_t level, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The test comes before the clock, so even a timeout of zero looks at the record once.
  do {
    std::ifstream record(m_folder + "/record");
    for (std::string line; std::getline(record, line);) {
      // "frame US SLOTS S1 ..."
      std::istringstream words(line);
      std::string kind;
      long long at = 0;
      int slots = 0;
      int slot1 = -1;
      // For "frame 1200 512 255 0" this reads at = 1200, slots = 512 and slot1 = 255. A line cut
      // short while the widget is writing it, with no first slot yet, fails the extraction and is
      // skipped until the next round.
      if (words >> kind >> at >> slots >> slot1 && kind == "frame" && slot1 == level) return true;
    }
    usleep(5'000);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Runs the peer program in the namespace and blocks until it finishes. Returns the number from its
// "sent N" line, or -1 if the output doesn't start with one, so 0 means that it ran and sent
// nothing.
long RunArtNetPeer(const std::string& ns, const std::string& mode, const std::string& address,
                   int seconds) {
  const std::string output =
      Output("ip netns exec " + ShellWord(ns) + " " + ShellWord(BuildPath(Q7341_ARTNET_PEER)) +
             " " + mode + " " + address + " " + std::to_string(seconds));
  long sent = -1;
  if (std::sscanf(output.c_str(), "sent %ld", &sent) != 1) return -1;
  return sent;
}

// Stops the node first, as it writes into the folder that is then removed; the folder is m_log up
// to its last slash.
ArtNetNode::~ArtNetNode() {
  Kill();
  Output("rm -rf '" + m_log.substr(0, m_log.rfind('/')) + "'");
}

void ArtNetNode::Kill() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);  // ip netns exec execs: this is the node itself
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

// Reads the log afresh on each call. The last entry may be a line the node is still writing, and a
// log that doesn't exist yet gives an empty list.
std::vector<std::string> ArtNetNode::Lines() const {
  std::vector<std::string> lines;
  std::ifstream in(m_log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ArtNetNode::WaitFor(std::string_view text, std::chrono::milliseconds timeout) const {
  // The node writes its log from another process: it is read again until then.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    // Checked after the search, so the log is read at least once whatever the timeout.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A UDP packet to port 5568 that no sACN decoder takes, sent out of
// `interface` (by its index, so also one without an address).
void SendProbe(const std::string& interface) {
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ip_mreqn out{};
  // An interface index of 0, which if_nametoindex gives for an unknown name, selects none in
  // particular and leaves the choice to the system.
  out.imr_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
  setsockopt(probe, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5568);
  inet_pton(AF_INET, kCaptureProbeGroup, &to.sin_addr);
  const char text[] = "q7341 capture probe";
  sendto(probe, text, sizeof text, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(probe);
}

// Starts tshark on the interface and returns once it demonstrably captures, or after 20 s with a
// message and m_ready unset. The capture filter must let UDP to port 5568 through: readiness, and
// later Stop(), are judged by the probes showing in the output.
SacnCapture::SacnCapture(const std::string& interface, const std::string& filter) {
  char dir[] = "/tmp/q7341-capture-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_file = std::string(dir) + "/sacn.pcapng";
  m_interface = interface;
  const std::string printed = std::string(dir) + "/printed.txt";
  const std::string said = std::string(dir) + "/said.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Every packet is also printed (-P), line by line (-l): the probes' lines
  // say when it really captures.
  const char* argv[] = {"tshark", "-l",           "-P", "-i",           interface.c_str(),
                        "-f",     filter.c_str(), "-w", m_file.c_str(), nullptr};
  const int spawned =
      posix_spawnp(&m_pid, "tshark", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    m_pid = -1;
    return;
  }
  // tshark says "Capturing on" a little before it does: it is ready once a
  // probe of ours shows in what it prints, within 20 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A new probe is sent on each round, since those sent before the capture really began are lost.
  while (!m_ready && std::chrono::steady_clock::now() < deadline) {
    if (Output("cat '" + said + "'").find("Capturing on") != std::string::npos) {
      SendProbe(interface);
      m_ready = Output("cat '" + printed + "'").find(kCaptureProbeGroup) != std::string::npos;
    }
    if (!m_ready) usleep(20'000);
  }
  if (!m_ready)
    std::fprintf(stderr, "tshark did not capture: %s\n", Output("cat '" + said + "'").c_str());
}

// Ends tshark before removing the folder it writes to. Stop() may have been called already; it
// then returns at once.
SacnCapture::~SacnCapture() {
  Stop();
  Output("rm -rf '" + m_file.substr(0, m_file.rfind('/')) + "'");
}

void SacnCapture::Stop() {
  if (m_pid <= 0) return;
  // Everything sent before is in once a probe sent now is.
  const std::string printed = m_file.substr(0, m_file.rfind('/')) + "/printed.txt";
  // Counts how often the probe group's address appears in what tshark has printed so far. The
  // count is compared with an earlier one, because the probes from the constructor are in the text
  // too.
  const auto count = [&] {
    const std::string text = Output("cat '" + printed + "'");
    std::size_t probes = 0;
    for (std::size_t at = text.find(kCaptureProbeGroup); at != std::string::npos;
         at = text.find(kCaptureProbeGroup, at + 1)) {
      ++probes;
    }
    return probes;
  };
  const std::size_t before = count();
  SendProbe(m_interface);
  // A busy machine's tshark may be seconds behind: the wait ends as soon as
  // the probe shows, and a capture cut short says so.
  int waited = 0;
  // 1500 rounds of 20 ms make the 30 s named in the message, plus the time each count takes.
  // `waited` reaches 1500 only if no round saw the count change.
  for (; waited < 1500 && count() == before; ++waited) usleep(20'000);
  if (waited == 1500) {
    std::fprintf(stderr,
                 "the capture on %s did not show its last probe within 30 s: it may "
                 "lack packets\n",
                 m_interface.c_str());
  }
  // SIGINT is the ordinary way to end a tshark capture, and the wait makes sure that it has
  // finished with the file before anyone decodes it.
  kill(m_pid, SIGINT);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

// Returns one line per packet that passes the display filter, with the fields in the order asked
// for and commas between them. Call it after Stop(), or the file may lack the latest packets. The
// filter is placed between single quotes, so strings inside it need double quotes.
std::vector<std::string> SacnCapture::Decode(const std::string& filter,
                                             const std::vector<std::string>& fields) const {
  std::string command = ReadCapture(m_file) + " -T fields -E separator=,";
  for (const std::string& field : fields) command += " -e " + field;
  command += " -Y '" + filter + "' 2>/dev/null";
  std::vector<std::string> lines;
  const std::string output = Output(command);
  // Splits at newlines without an empty entry at the end: "a\nb\n" gives "a" and "b". An empty
  // line in the middle is kept, as it stands for a packet without the field.
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = output.find('\n', at);
    lines.push_back(output.substr(at, end - at));
    at = end == std::string::npos ? output.size() : end + 1;
  }
  return lines;
}

bool SacnCapture::SaveAs(const std::string& path) const {
  std::ifstream in(m_file, std::ios::binary);
  std::ofstream out(path, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

// An empty result means tshark found neither a malformed packet nor a remark of warning level or
// above. Its own error output is discarded, so it doesn't show up here.
std::string SacnCapture::Complaints() const {
  return Output(ReadCapture(m_file) +
                " -Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null");
}

namespace {

// E1.31's port, and the octets of a data packet before its first slot.
constexpr std::uint16_t kSacnPort = 5568;
constexpr std::size_t kSacnHeader = 126;

}  // namespace

SacnReceiver::SacnReceiver(const char* unicast) {
  m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets this socket share port 5568 with another one on the machine that has set the same option.
  setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kSacnPort);
  if (unicast != nullptr) inet_pton(AF_INET, unicast, &address.sin_addr);
  if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("sACN receiver");
  }
  if (unicast == nullptr) {
    ip_mreq group{};
    inet_pton(AF_INET, "239.255.0.1", &group.imr_multiaddr);
    inet_pton(AF_INET, kSacnInterfaceAddress, &group.imr_interface);
    setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
  }
  // Started last, because Run() uses the socket from its first step on.
  m_thread = std::thread([this] { Run(); });
}

SacnReceiver::~SacnReceiver() {
  // Run() looks at m_stop between polls of 10 ms, so the join is short. The socket is closed only
  // afterwards, as its number could otherwise be reused while the thread still reads from it.
  m_stop = true;
  m_thread.join();
  close(m_socket);
}

std::vector<ReceivedPacket> SacnReceiver::Packets() const {
  const std::lock_guard lock(m_mutex);
  return m_packets;
}

// Returns the arrival time of the earliest packet with this level in its first slot, or nullopt on
// timeout. Packets that came before the call are searched too, so a test can't miss one by asking
// late.
std::optional<std::chrono::steady_clock::time_point> SacnReceiver::WaitForSlot1(
    std::uint8_t level, std::chrono::steady_clock::duration timeout) const {
  std::optional<std::chrono::steady_clock::time_point> seen;
  std::unique_lock lock(m_mutex);
  m_arrived.wait_for(lock, timeout, [&] {
    for (const ReceivedPacket& packet : m_packets) {
      if (!packet.slots.empty() && packet.slots[0] == level) {
        seen = packet.at;
        return true;
      }
    }
    return false;
  });
  return seen;
}

// `done` runs with the mutex held, so it must not call back into this receiver: Packets() would
// lock the same mutex again.
bool SacnReceiver::WaitUntil(const std::function<bool(const std::vector<ReceivedPacket>&)>& done,
                             std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(m_mutex);
  return m_arrived.wait_for(lock, timeout, [&] { return done(m_packets); });
}

void SacnReceiver::Run() {
  while (!m_stop) {
    pollfd ready{m_socket, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    std::uint8_t buffer[700];
    const ssize_t size = recv(m_socket, buffer, sizeof buffer, 0);
    // Drops what is too short to hold the header, and with it a failed recv, whose size is -1. The
    // cast keeps the comparison signed; unsigned, -1 would count as a huge size.
    if (size < static_cast<ssize_t>(kSacnHeader)) continue;
    // By E1.31's layout octet 111 is the sequence number and 112 the options. Slots run from 126
    // to the end of the datagram: a full packet of 638 octets gives 638 - 126 = 512 of them, and
    // fits the 700-octet buffer.
    ReceivedPacket packet{std::chrono::steady_clock::now(),
                          {},
                          buffer[111],
                          buffer[112],
                          std::vector<std::uint8_t>(buffer + kSacnHeader, buffer + size)};
    char hex[3];
    // Octets 22 to 37 are the sender's CID, written as 32 lower-case hex digits without dashes; an
    // octet of 5 becomes "05".
    for (int i = 22; i < 38; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", buffer[i]);
      packet.cid += hex;
    }
    {
      const std::lock_guard lock(m_mutex);
      m_packets.push_back(std::move(packet));
    }
    m_arrived.notify_all();
  }
}

ArtNetReceiver::ArtNetReceiver(const char* address) {
  m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(m_socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(6454);
  inet_pton(AF_INET, address, &local.sin_addr);
  if (bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("Art-Net receiver");
  }
  m_thread = std::thread([this] { Run(); });
}

ArtNetReceiver::~ArtNetReceiver() {
  m_stop = true;
  m_thread.join();
  close(m_socket);
}

std::vector<ReceivedArtDmx> ArtNetReceiver::Packets() const {
  const std::lock_guard lock(m_mutex);
  return m_packets;
}

// Searches every packet received so far as well as new ones; packets without slots never match.
bool ArtNetReceiver::WaitForSlot1(std::uint8_t level,
                                  std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(m_mutex);
  return m_arrived.wait_for(lock, timeout, [&] {
    return std::any_of(m_packets.begin(), m_packets.end(), [&](const ReceivedArtDmx& packet) {
      return !packet.slots.empty() && packet.slots[0] == level;
    });
  });
}

void ArtNetReceiver::Run() {
  while (!m_stop) {
    pollfd ready{m_socket, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    std::uint8_t buffer[700];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got =
        recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    // ArtDmx: "Art-Net", OpDmx (0x5000, low byte first), then 18 octets of
    // header before the slots.
    if (got < 18 || std::memcmp(buffer, "Art-Net", 8) != 0 || buffer[8] != 0x00 ||
        buffer[9] != 0x50) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // The length is sent high octet first: 0x02 0x00 is 512. The port address in octets 14 and 15
    // is the other way round: 0x23 0x01 is 0x0123.
    const std::size_t length = static_cast<std::size_t>(buffer[16] << 8 | buffer[17]);
    // The slots end at whichever comes first, the declared length or the octets received. With 530
    // received and a length of 512 that is 18 + 512 = 530; with a declared length of 600 it is
    // still 530, so nothing past the datagram is read.
    ReceivedArtDmx packet{
        std::chrono::steady_clock::now(), text,
        static_cast<std::uint16_t>(buffer[15] << 8 | buffer[14]), buffer[12],
        std::vector<std::uint8_t>(
            buffer + 18,
            buffer + std::min<std::size_t>(static_cast<std::size_t>(got), 18 + length))};
    {
      const std::lock_guard lock(m_mutex);
      m_packets.push_back(std::move(packet));
    }
    m_arrived.notify_all();
  }
}

// Listens on loopback and then misbehaves in the way `kind` says. Port 0 lets the kernel choose
// one, which m_port then holds. It throws if the socket can't be set up.
FakePeer::FakePeer(Kind kind, std::uint16_t port) : m_kind(kind) {
  m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(port);
  socklen_t length = sizeof address;
  if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_listener, kind == Kind::kNeverAccepts ? 0 : 16) != 0 ||
      getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe(m_wake) != 0) {
    throw std::runtime_error(std::string("fake peer: ") + std::strerror(errno));
  }
  m_port = ntohs(address.sin_port);
  if (kind == Kind::kNeverAccepts) {
    // A backlog of 0 queues one connection; with it full, the kernel drops
    // every further attempt and a connect waits out its retries.
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, because a connect to a full queue would otherwise hang this constructor. The
      // descriptors are kept open so that the queue stays full for the peer's lifetime.
      const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      m_fillers.push_back(filler);
    }
    usleep(100'000);  // the handshakes complete
    return;
  }
  m_thread = std::thread(&FakePeer::Serve, this);
}

FakePeer::~FakePeer() {
  // There is no thread for kNeverAccepts. Otherwise one byte through the pipe wakes Serve() from
  // its endless poll, and the join must come before the closes below, since the thread still adds
  // to m_connections.
  if (m_thread.joinable()) {
    const char byte = 0;
    if (write(m_wake[1], &byte, 1) != 1) std::perror("fake peer");
    m_thread.join();
  }
  for (int fd : m_connections) close(fd);
  for (int fd : m_fillers) close(fd);
  close(m_listener);
  close(m_wake[0]);
  close(m_wake[1]);
}

void FakePeer::Serve() {
  for (;;) {
    pollfd fds[] = {{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
    // The wake pipe is looked at before the listener, so a pending connection can't delay the end.
    if (poll(fds, 2, -1) < 0 || (fds[0].revents & POLLIN) != 0) return;
    const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ++m_accepted;
    switch (m_kind) {
      case Kind::kClosesAtOnce:
        close(connection);
        break;
      case Kind::kWritesThenResets: {
        if (write(connection, "hello", 5) != 5) std::perror("fake peer");
        usleep(100'000);
        const linger reset{1, 0};  // close with RST
        // With lingering on and a time of 0, close discards the connection with a reset instead of
        // the usual orderly end. The pause before it gives the other side time to read the five
        // octets first.
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(connection);
        break;
      }
      case Kind::kNeverReads:
      case Kind::kNeverAccepts:
        // Held open and never read, so the sender's data backs up until its own buffer is full.
        m_connections.push_back(connection);
        break;
    }
  }
}

namespace {

// The descriptor a host's standard error is given, and what keeps it so.
struct HostErrors {
  int fd = -1;                 // what the host writes to; -1 leaves ours
  int keep = -1;               // our end, kept open while it runs
  std::optional<int> capture;  // read into HostRun::errors

  // Prepares the descriptor for the case asked for. All are opened close-on-exec, so the host gets
  // only the copy that RunHost places on its descriptor 2.
  explicit HostErrors(HostStderr where) {
    int fds[2] = {-1, -1};
    switch (where) {
      case HostStderr::kInherited:
        break;
      case HostStderr::kCaptured:
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        fd = fds[1];
        capture = fds[0];
        break;
      case HostStderr::kPausedTerminal: {
        // The master side has to stay open while the host runs: closing it would hang up the
        // terminal and end the paused state under test.
        keep = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (keep < 0 || grantpt(keep) != 0 || unlockpt(keep) != 0) {
          throw std::runtime_error("no terminal");
        }
        fd = open(ptsname(keep), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        // Output stopped, as a terminal's user stops it with Ctrl+S.
        if (fd < 0 || tcgetattr(fd, &settings) != 0 || tcflow(fd, TCOOFF) != 0) {
          throw std::runtime_error("cannot pause the terminal");
        }
        break;
      }
      case HostStderr::kFullPipe: {
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
        const std::string block(4096, 'x');
        // Writes until the pipe takes no more and the non-blocking write returns -1. The blocking
        // mode is restored afterwards on the same open pipe that the host inherits, so the host's
        // own write will block.
        while (write(fds[1], block.data(), block.size()) > 0) {
        }
        // Full, and blocking again for whoever writes next.
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
        fd = fds[1];
        keep = fds[0];
        break;
      }
      case HostStderr::kClosedPipe:
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // With no reader left, a write by the host raises SIGPIPE or fails with EPIPE.
        close(fds[0]);
        fd = fds[1];
        break;
    }
  }
  // The host has its copy: ours would keep a captured pipe from ending.
  void HandedOver() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  HostErrors(const HostErrors&) = delete;
  HostErrors& operator=(const HostErrors&) = delete;
  ~HostErrors() {
    for (int open_fd : {fd, keep}) {
      if (open_fd >= 0) close(open_fd);
    }
    if (capture) close(*capture);
  }
};

}  // namespace

// Runs a program to its end or to the timeout, collecting its output, its errors if captured, its
// exit status and how long it took to end after printing "returning". If it can't be started, a
// default HostRun comes back.
HostRun RunHost(const std::string& program, const std::string& mode, const HostOptions& options) {
  using Clock = std::chrono::steady_clock;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  HostErrors errors(options.errors_to);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (errors.fd >= 0) posix_spawn_file_actions_adddup2(&actions, errors.fd, 2);
  // The host meets SIGPIPE as a program does that never thought of it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  // The attributes take a copy of the set, so the same variable can serve twice: empty as the
  // signal mask, then holding SIGPIPE as the signals reset to their default action. Both would
  // otherwise be inherited from the test process.
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> variables = options.environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    // The name keeps its "=", so an override of "PATH=" replaces PATH but not a variable such as
    // PATHEXT. The caller's settings go in first, and an inherited entry is added only if its name
    // isn't there yet.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool overridden = std::any_of(variables.begin(), variables.end(),
                                        [&](const auto& v) { return v.rfind(name, 0) == 0; });
    if (!overridden) variables.push_back(entry);
  }
  // The pointer arrays for environment and arguments are built once their strings are final, as
  // growing those vectors could move the strings.
  std::vector<char*> env;
  for (std::string& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);
  std::vector<std::string> words = options.command_prefix;
  words.push_back(program);
  words.push_back(mode);
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // With a command_prefix its first word is the program executed, and `program` becomes one of its
  // arguments; `pid` is then the prefix command's.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's copy of the write end must go, or reading would never reach the end of the output
  // even after the host is gone.
  close(out[1]);
  errors.HandedOver();
  HostRun run;
  if (spawned != 0) {
    close(out[0]);
    return run;
  }
  const auto deadline = Clock::now() + options.timeout;
  std::optional<Clock::time_point> returned;
  bool out_open = true;
  bool errors_open = errors.capture.has_value();
  int status = 0;
  bool reaped = false;
  bool ended = false;
  while (!ended) {
    // poll ignores an entry whose descriptor is negative, so a stream that has ended stays in its
    // place in the array without waking the loop again and again.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {errors_open ? *errors.capture : -1, POLLIN, 0}};
    // Waits 10 ms at most, so that the host's exit and the deadline are noticed even when nothing
    // is written.
    poll(fds, 2, 10);
    char buffer[4096];
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t size = read(out[0], buffer, sizeof buffer);
      if (size > 0) {
        run.output.append(buffer, static_cast<std::size_t>(size));
        // Searches all the output so far and not just this chunk, because the word may arrive
        // split over two reads. Only its first appearance is timed.
        if (!returned && run.output.find("returning") != std::string::npos) {
          returned = Clock::now();
        }
      } else {
        out_open = false;
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t size = read(*errors.capture, buffer, sizeof buffer);
      if (size > 0) {
        run.errors.append(buffer, static_cast<std::size_t>(size));
      } else {
        errors_open = false;
      }
    }
    // Ended once it is gone and so is every child it left holding its
    // output.
    if (!reaped) reaped = waitpid(pid, &status, WNOHANG) == pid;
    ended = reaped && !out_open && !errors_open;
    if (!ended && Clock::now() >= deadline) {
      // `hung` means the host itself had to be killed. If it has ended and only a child still
      // holds a stream open, the wait is given up at the deadline without setting it.
      if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.hung = true;
      }
      ended = true;
    }
  }
  // Measured to the end of the loop, so it includes the wait for children that still held the
  // output.
  if (returned) run.exit_after_return = Clock::now() - *returned;
  // Follows the shell's convention: an exit code of 3 stays 3, while death by SIGKILL (9) becomes
  // 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(out[0]);
  return run;
}

// Puts a pipe in place of this process's standard error; a thread copies what arrives to the real
// one and keeps it line by line. Descriptor 2 is shared by the whole process, so output from
// libraries and from children started meanwhile is caught too.
StderrLines::StderrLines() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Sends what is still buffered to the real standard error before the switch, so it isn't counted
  // among the captured lines.
  std::fflush(stderr);
  m_saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
  dup2(fds[1], 2);
  // Leaves descriptor 2 as this process's only write end, which is why restoring it in the
  // destructor is enough to end the reader.
  close(fds[1]);
  m_read = fds[0];
  m_thread = std::thread([this] {
    std::string pending;
    char buffer[4096];
    ssize_t size = 0;
    while ((size = read(m_read, buffer, sizeof buffer)) > 0) {
      if (write(m_saved, buffer, static_cast<std::size_t>(size)) < 0) {
        // the real standard error is gone; the lines are still kept
      }
      pending.append(buffer, static_cast<std::size_t>(size));
      // Takes out each complete line and keeps the rest for the next read: "a\nb\nc" stores "a"
      // and "b", while "c" waits for its newline. A last line without one is passed on but never
      // stored.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        {
          const std::lock_guard lock(m_mutex);
          m_lines.push_back(pending.substr(0, end));
        }
        pending.erase(0, end + 1);
        m_changed.notify_all();
      }
    }
  });
}

StderrLines::~StderrLines() {
  // Flushed while descriptor 2 is still the pipe, so that the last lines reach the reader and not
  // just the terminal.
  std::fflush(stderr);
  dup2(m_saved, 2);  // closes the pipe's last writer: the reader ends
  // The reader first empties the pipe and then sees its end. A child that still holds the pipe as
  // its standard error would make this wait until it exits.
  m_thread.join();
  close(m_saved);
  close(m_read);
}

std::vector<std::string> StderrLines::Lines() const {
  const std::lock_guard lock(m_mutex);
  return m_lines;
}

int StderrLines::Count(std::string_view text) const {
  const std::lock_guard lock(m_mutex);
  return static_cast<int>(
      std::count_if(m_lines.begin(), m_lines.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Waits until at least `count` lines contain the text, counting from the start of the capture and
// not from the call. Two matches in one line count once, and a count of 0 is met at once.
bool StderrLines::WaitFor(std::string_view text, std::chrono::milliseconds timeout,
                          int count) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] {
    return std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
             return line.find(text) != std::string::npos;
           }) >= count;
  });
}

}  // namespace q7341::testing
