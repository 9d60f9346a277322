// The stand-in survives every system call it makes failing: once, for good,
// and for a while. A shim in front of the C library (faults/fault_shim.c)
// fails the named call when the stand-in makes it; a host runs a session
// through it, in this test's own network namespace, against a receiver of
// our own (or olad, for the output to OLA). In every case the host gets no
// signal, does not hang, keeps its signal mask, handlers, standard streams
// and folder, and the stop keeps its bound; no line is said twice; the level
// arrives once the fault clears. Then the state file's worst days: a full
// disk, no folder, an unwritable one, a slow one; a forked child that never
// calls; a node whose address changes.

#include <sys/mount.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "ola_harness.h"

namespace q7341 {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HostOptions;
using testing::HostRun;
using testing::HostStderr;

// Where a fault's session sends.
enum class Output {
  kSacn,      // sACN to universe 1's group on the test's network
  kNamed,     // sACN to a node by name, from the test network's adapter
  kOla,       // to olad, through the OLA module
  kArtNet,    // Art-Net to a node on the test's network, named as the destination
  kChange,    // sACN, and a change of its settings from the window, written to the file
  kUsb,       // a USB Pro widget of our own, its port named in the settings
  kUsbFound,  // a USB Pro widget of our own, found by its /dev/serial/by-id name
};

struct Fault {
  const char* call;
  Output setup;
  bool lands_anyway;  // the level arrives even while the call always fails
};

// Every system call the stand-in makes (faults/fault_shim.c), each where a
// session makes it.
const Fault kFaults[] = {
    {"open", Output::kSacn, true},          {"read", Output::kSacn, true},
    {"pread", Output::kSacn, true},         {"pwrite", Output::kSacn, true},
    {"write", Output::kSacn, true},         {"flock", Output::kSacn, true},
    {"mkdir", Output::kSacn, true},         {"fcntl", Output::kSacn, true},
    {"readlink", Output::kSacn, true},      {"gethostname", Output::kSacn, true},
    {"fstat", Output::kSacn, true},         {"socket", Output::kSacn, false},
    {"setsockopt", Output::kSacn, false},   {"sendto", Output::kSacn, false},
    {"getifaddrs", Output::kSacn, true},    {"pthread_create", Output::kSacn, false},
    {"getaddrinfo", Output::kNamed, false}, {"bind", Output::kNamed, false},
    {"dlopen", Output::kOla, false},        {"realpath", Output::kOla, true},
    {"socket", Output::kOla, false},        {"connect", Output::kOla, false},
    {"setsockopt", Output::kOla, true},     {"getsockopt", Output::kOla, true},
    {"fcntl", Output::kOla, true},          {"send", Output::kOla, false},
    {"ioctl", Output::kOla, false},         {"poll", Output::kOla, false},
    {"recvfrom", Output::kArtNet, true},    {"bind", Output::kArtNet, true},
    {"sendto", Output::kArtNet, false},     {"stat", Output::kChange, true},
    {"realpath", Output::kChange, true},    {"fchmod", Output::kChange, true},
    {"fsync", Output::kChange, true},       {"rename", Output::kChange, true},
    {"open", Output::kUsb, false},          {"read", Output::kUsb, false},
    {"write", Output::kUsb, false},         {"ioctl", Output::kUsb, false},
    {"flock", Output::kUsb, false},         {"isatty", Output::kUsb, false},
    {"opendir", Output::kUsbFound, false},  {"realpath", Output::kUsbFound, false},
};

// The settings file of a host's run, before and after the window's change:
// it is always one or the other, whole.
constexpr char kSettingsBefore[] = "[sACN]\npriority = 100\n";
constexpr char kSettingsAfter[] = "[sACN]\npriority = 90\n";

const char* const kModes[] = {"once", "always", "for=1500"};

class StandInFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::UseALocalSacnNetwork()) << "needs in_netns.sh";
    // The node by name: this network's own address.
    std::ofstream("/etc/hosts", std::ios::app) << "10.31.0.1 lights.test\n";
  }

  StandInFaults() {
    m_folder =
        std::filesystem::path(::testing::TempDir()) / ("q7341-faults-" + std::to_string(getpid()));
    std::filesystem::remove_all(m_folder);
  }
  ~StandInFaults() override { std::filesystem::remove_all(m_folder); }

  // A host's environment for `setup`, with settings and state folders of
  // its own (a settings file, so that one is read).
  std::vector<std::string> Environment(Output setup, const std::string& name,
                                       const std::string& usb_port = "") {
    const std::filesystem::path folder = m_folder / name;
    std::filesystem::create_directories(folder / "config" / "q7341d");
    std::ofstream(folder / "config" / "q7341d" / "q7341d.ini") << kSettingsBefore;
    std::vector<std::string> environment = {
        "Q7341_HOST_DRIVER=" + testing::BuildPath(Q7341_STANDIN_PATH),
        "XDG_CONFIG_HOME=" + (folder / "config").string(),
        "XDG_STATE_HOME=" + (folder / "state").string(),
    };
    switch (setup) {
      case Output::kSacn:
        environment.push_back("Q7341D_OUTPUT=sacn");
        break;
      case Output::kChange:
        environment.insert(environment.end(),
                           {"Q7341D_OUTPUT=sacn", "Q7341_HOST_CHANGE=sacn.priority=90"});
        break;
      case Output::kNamed:
        environment.insert(environment.end(),
                           {"Q7341D_OUTPUT=sacn", "Q7341D_SACN_DESTINATION=lights.test",
                            "Q7341D_SACN_INTERFACE=sacn0"});
        break;
      case Output::kOla:
        environment.push_back("Q7341D_OUTPUT=ola");
        break;
      case Output::kArtNet:
        environment.insert(environment.end(),
                           {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_DESTINATION=10.31.0.1"});
        break;
      case Output::kUsb:
        environment.insert(environment.end(), {"Q7341D_OUTPUT=usb", "Q7341D_USB_PORT=" + usb_port});
        break;
      case Output::kUsbFound:
        environment.push_back("Q7341D_OUTPUT=usb");
        break;
    }
    return environment;
  }

  // Runs the host in `mode` through the fault shim (no fault when `call`
  // is empty).
  HostRun Run(const std::string& mode, const std::vector<std::string>& args,
              std::vector<std::string> environment, const std::string& call = "",
              const std::string& fault = "", const std::string& report = "") {
    if (!call.empty()) {
      environment.insert(environment.end(),
                         {testing::PreloadSetting(testing::BuildPath(Q7341_FAULT_SHIM)),
                          "Q7341_FAULT_CALL=" + call, "Q7341_FAULT_MODE=" + fault,
                          "Q7341_FAULT_REPORT=" + report});
    }
    return testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), mode,
                            HostOptions{.args = args,
                                        .environment = std::move(environment),
                                        .errors_to = HostStderr::kCaptured});
  }

  std::filesystem::path m_folder;
};

// The sanitizers stand in front of these calls themselves: the shim runs
// in the builds without them.
#if !defined(Q7341_SANITIZED)
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

long long StopMicroseconds(const std::string& output) {
  const std::size_t at = output.find("stop took ");
  return at == std::string::npos ? -1 : std::atoll(output.c_str() + at + 10);
}

TEST_F(StandInFaults, EveryCallFailingOnceForGoodOrForAWhileLeavesTheHostWhole) {
  testing::PrivateOlad olad;
  testing::UniverseWatcher watcher;
  testing::SacnReceiver receiver;
  testing::ArtNetReceiver node(testing::kSacnInterfaceAddress);
  ASSERT_TRUE(watcher.Ready());
  struct Case {
    const Fault* fault;
    std::string mode;
    int level;
    std::string report;
    std::future<HostRun> host;
    std::unique_ptr<testing::FakeWidget> widget;  // for the USB output
  };
  ASSERT_TRUE(std::filesystem::is_directory("/dev/serial/by-id")) << "needs in_private_dev.sh";
  std::vector<Case> runs;
  for (const Fault& fault : kFaults) {
    for (const char* mode : kModes) {
      const int level = 10 + static_cast<int>(runs.size());
      const std::string name = std::to_string(level);
      runs.push_back({&fault, mode, level, (m_folder / (name + ".faults")).string(), {}, {}});
      if (fault.setup == Output::kUsb) {
        runs.back().widget = std::make_unique<testing::FakeWidget>();
      } else if (fault.setup == Output::kUsbFound) {
        runs.back().widget = std::make_unique<testing::FakeWidget>(
            "/dev/serial/by-id/usb-ENTTEC_DMX_USB_PRO_EN" + name + "-if00-port0");
      }
      if (runs.back().widget) {
        ASSERT_TRUE(runs.back().widget->Ready());
      }
    }
  }
  // A few hosts at a time, each with levels of its own: they hold their
  // sessions side by side.
  constexpr std::size_t kAtOnce = 12;
  for (std::size_t first = 0; first < runs.size(); first += kAtOnce) {
    const std::size_t end = std::min(first + kAtOnce, runs.size());
    for (std::size_t i = first; i < end; ++i) {
      Case& run = runs[i];
      const std::vector<std::string> environment = Environment(
          run.fault->setup, std::to_string(run.level), run.widget ? run.widget->Port() : "");
      run.host = std::async(std::launch::async, [this, &run, environment] {
        // Long enough for a retry after the fault clears; OLA's sink backs
        // off from a peer that fails before it answers (1 s, then 2 s).
        const char* hold = run.fault->setup == Output::kOla ? "5000" : "2500";
        return this->Run("faulted", {std::to_string(run.level), hold}, environment, run.fault->call,
                         run.mode, run.report);
      });
    }
    for (std::size_t i = first; i < end; ++i) runs[i].host.wait();
  }

  for (Case& run : runs) {
    const Fault& fault = *run.fault;
    SCOPED_TRACE(std::string(fault.call) + " failing " + run.mode + " (" +
                 (fault.setup == Output::kOla        ? "to OLA"
                  : fault.setup == Output::kNamed    ? "sACN to a node by name"
                  : fault.setup == Output::kArtNet   ? "Art-Net"
                  : fault.setup == Output::kChange   ? "a change from the window"
                  : fault.setup == Output::kUsb      ? "a USB widget named"
                  : fault.setup == Output::kUsbFound ? "a USB widget found"
                                                     : "sACN") +
                 "), level " + std::to_string(run.level));
    const HostRun host = run.host.get();
    EXPECT_FALSE(host.hung) << host.errors;
    EXPECT_EQ(host.status, 0) << "no signal, no failure: " << host.output << host.errors;
    EXPECT_THAT(host.output, HasSubstr("host state kept")) << host.output;
    const long long stop = StopMicroseconds(host.output);
    std::printf("%-14s %-8s %-7s stop %7lld us\n", fault.call, run.mode.c_str(),
                fault.setup == Output::kOla      ? "OLA"
                : fault.setup == Output::kArtNet ? "Art-Net"
                : run.widget                     ? "USB"
                                                 : "sACN",
                stop);
    EXPECT_GE(stop, 0);
    EXPECT_LT(stop, 1'000'000) << "the bound is 100 ms: only a hang gets near this";

    std::ifstream made(run.report);
    const auto faults = std::count(std::istreambuf_iterator<char>(made), {}, '\n');
    EXPECT_GE(faults, 1) << "the stand-in never made the call: the fault was not met";

    if (fault.setup == Output::kChange) {
      // Written whole, or not at all, and the reply says which.
      std::ifstream file(m_folder / std::to_string(run.level) / "config" / "q7341d" / "q7341d.ini");
      const std::string text((std::istreambuf_iterator<char>(file)), {});
      EXPECT_TRUE(text == kSettingsBefore || text == kSettingsAfter) << text;
      EXPECT_THAT(host.output,
                  HasSubstr(text == kSettingsAfter ? "changed: taken" : "changed: failed"))
          << host.output;
    }

    const auto level = static_cast<std::uint8_t>(run.level);
    bool landed = false;
    switch (fault.setup) {
      case Output::kOla:
        landed = watcher.WaitFor(
            [&](const testing::SeenFrame& frame) {
              return !frame.slots.empty() && frame.slots[0] == level;
            },
            10ms);
        break;
      case Output::kArtNet:
        landed = node.WaitForSlot1(level, 10ms);
        break;
      case Output::kUsb:
        landed = run.widget->WaitForSlot1(level, 10ms);
        break;
      case Output::kUsbFound:
        // Found by a search, which may have come to another run's widget
        // first: any of them.
        landed = std::any_of(runs.begin(), runs.end(), [&](const Case& other) {
          return other.fault->setup == Output::kUsbFound && other.widget->WaitForSlot1(level, 0ms);
        });
        break;
      default:
        landed = receiver.WaitForSlot1(level, 10ms).has_value();
    }
    if (run.mode != "always") {
      EXPECT_TRUE(landed) << "the level never arrived once the fault cleared: " << host.errors;
    } else {
      EXPECT_EQ(landed, fault.lands_anyway) << host.errors;
    }

    const std::vector<std::string> lines = LinesOf(host.errors);
    const std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.size(), lines.size()) << "a line said twice: " << host.errors;
    // The line that tells; where the fault takes standard error itself (its
    // writer's thread or its writes), the system log has it.
    const bool can_say =
        std::string(fault.call) != "write" && std::string(fault.call) != "pthread_create";
    if (run.mode == "always" && !fault.lands_anyway && can_say) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& line) {
                                return line.find("q7341d: sending") != 0 &&
                                       line.find("q7341d: connected") != 0;
                              }))
          << "nothing said why the level did not go: " << host.errors;
    }
  }
}
#endif

// A start, a level and a stop at once, as a script does: the last level
// goes three times (as after any change) before the three packets that end
// the stream; and so it does when claiming the state file is slow (300 ms
// on a slow home folder), since the stop's bound is for delivery.
TEST_F(StandInFaults, AStartSetStopSessionEndsOnItsLevelThreeTimesThenTheEnd) {
  testing::SacnReceiver receiver;
  struct Case {
    const char* name;
    std::string fault;  // of flock, which claims the state file
    int level;
  };
  std::vector<Case> cases = {{"as it is", "", 101}};
#if !defined(Q7341_SANITIZED)
  cases.push_back({"a slow state file", "delay=300", 102});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = (m_folder / (std::to_string(c.level) + ".faults")).string();
    const HostRun host = Run("session", {"0", std::to_string(c.level)},
                             Environment(Output::kSacn, std::to_string(c.level)),
                             c.fault.empty() ? "" : "flock", c.fault, report);
    EXPECT_EQ(host.status, 0) << host.output << host.errors;
    std::printf("%s: %s", c.name, host.output.substr(0, host.output.find('\n') + 1).c_str());
    if (!c.fault.empty()) {
      EXPECT_TRUE(std::filesystem::exists(report)) << "the state file was not claimed slowly";
    }
    // This source's packets: the level, or "end" when terminated.
    std::vector<std::string> seen;
    const auto read = [&](const std::vector<testing::ReceivedPacket>& packets) {
      std::string cid;
      for (const auto& packet : packets) {
        if (!packet.slots.empty() && packet.slots[0] == c.level) cid = packet.cid;
      }
      seen.clear();
      for (const auto& packet : packets) {
        if (cid.empty() || packet.cid != cid) continue;
        seen.push_back((packet.options & 0x40) != 0 ? "end" : std::to_string(packet.slots.at(0)));
      }
      // The source is the same on every run: the ends that count are this
      // session's, after its level.
      const auto first = std::find(seen.begin(), seen.end(), std::to_string(c.level));
      return std::count(first, seen.end(), "end") >= 3;
    };
    // The host has ended, but the receiver may not have read it all yet.
    receiver.WaitUntil(read, 2s);
    ASSERT_GE(seen.size(), 6u) << ::testing::PrintToString(seen);
    const std::string level = std::to_string(c.level);
    EXPECT_THAT(std::vector<std::string>(seen.end() - 6, seen.end()),
                ::testing::ElementsAre(level, level, level, "end", "end", "end"))
        << ::testing::PrintToString(seen);
  }
}

// Where the state file cannot be kept (a full disk, a folder that cannot
// be written, none at all as under some services), the host lives, its
// levels go, it says so, and two copies at once are still two sources.
TEST_F(StandInFaults, WithoutAStateFileTwoCopiesAtOnceAreStillTwoSources) {
  testing::SacnReceiver receiver;
  const std::filesystem::path full = m_folder / "full";
  const std::filesystem::path read_only = m_folder / "read-only";
  std::filesystem::create_directories(full);
  std::filesystem::create_directories(read_only);
  // This test's own mounts (in_netns.sh gives it a mount namespace of its own).
  ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
  ASSERT_EQ(mount("tmpfs", read_only.c_str(), "tmpfs", MS_RDONLY, "size=16k"), 0);
  struct Unmount {
    std::vector<std::filesystem::path> points;
    ~Unmount() {
      for (const auto& point : points) umount2(point.c_str(), MNT_DETACH);
    }
  } unmount{{full, read_only}};
  std::filesystem::create_directories(full / "q7341d");
  {
    std::ofstream filler(full / "filler");
    const std::string block(1024, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  struct Case {
    const char* name;
    std::vector<std::string> state;  // variables that give the state folder
    const char* said;
  };
  const Case cases[] = {
      // The copy's claim holds: only the numbers are not kept.
      {"a full disk",
       {"XDG_STATE_HOME=" + full.string()},
       "its sequence numbers are not kept across runs ("},
      {"a folder that cannot be written",
       {"XDG_STATE_HOME=" + read_only.string()},
       "the source is this run's own, not kept across runs (cannot make"},
      {"no folder (HOME and XDG_STATE_HOME unset)",
       {"XDG_STATE_HOME=", "HOME="},
       "the source is this run's own, not kept across runs (no folder for it)"},
  };
  int level = 110;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto environment_for = [&](int run_level) {
      std::vector<std::string> environment = Environment(Output::kSacn, std::to_string(run_level));
      std::erase_if(environment, [](const std::string& v) { return v.starts_with("XDG_STATE"); });
      environment.insert(environment.end(), c.state.begin(), c.state.end());
      return environment;
    };
    const int first = level++;
    const int second = level++;
    auto one = std::async(std::launch::async, [&] {
      return Run("hold", {std::to_string(first), "1500"}, environment_for(first));
    });
    std::this_thread::sleep_for(300ms);
    const HostRun two = Run("hold", {std::to_string(second), "700"}, environment_for(second));
    const HostRun one_run = one.get();
    for (const HostRun* run : {&one_run, &two}) {
      EXPECT_EQ(run->status, 0) << run->output << run->errors;
      EXPECT_THAT(run->errors, HasSubstr(c.said));
    }
    ASSERT_TRUE(receiver.WaitForSlot1(static_cast<std::uint8_t>(first), 1s));
    ASSERT_TRUE(receiver.WaitForSlot1(static_cast<std::uint8_t>(second), 1s));
    std::set<std::string> first_cids, second_cids;
    for (const auto& packet : receiver.Packets()) {
      if (packet.slots.empty()) continue;
      if (packet.slots[0] == first) first_cids.insert(packet.cid);
      if (packet.slots[0] == second) second_cids.insert(packet.cid);
    }
    EXPECT_EQ(first_cids.size(), 1u);
    EXPECT_EQ(second_cids.size(), 1u);
    EXPECT_NE(first_cids, second_cids) << "two copies at once shared a CID";
  }
}

// A child that a host forks and keeps (a helper) but that never calls the
// stand-in keeps nothing of its parent's: the next run of the program is
// the same source, not a second copy.
TEST_F(StandInFaults, AForkedChildThatNeverCallsLeavesTheNextRunTheSameSource) {
  testing::SacnReceiver receiver;
  const std::vector<std::string> environment = Environment(Output::kSacn, "fork");
  const HostRun parent = Run("fork-idle", {"121", "3000"}, environment);
  ASSERT_EQ(parent.status, 0) << parent.output << parent.errors;
  const HostRun next = Run("hold", {"122", "300"}, environment);  // while the child lives
  ASSERT_EQ(next.status, 0) << next.output << next.errors;
  ASSERT_TRUE(receiver.WaitForSlot1(121, 1s));
  ASSERT_TRUE(receiver.WaitForSlot1(122, 1s));
  std::string parent_cid, next_cid;
  for (const auto& packet : receiver.Packets()) {
    if (packet.slots.empty()) continue;
    if (packet.slots[0] == 121) parent_cid = packet.cid;
    if (packet.slots[0] == 122) next_cid = packet.cid;
  }
  EXPECT_EQ(next_cid, parent_cid) << "the child kept its parent's copy: the next run was a second";
}

// A node by name whose address changes while a session runs (DHCP) gets the
// levels at its new address within seconds, and a line says where.
TEST_F(StandInFaults, ANodeWhoseAddressChangesGetsTheLevelsAtItsNewAddress) {
  ASSERT_EQ(std::system("ip addr add 10.31.0.77/32 dev sacn1 && "
                        "ip addr add 10.31.0.78/32 dev sacn1"),
            0);
  struct Drop {
    ~Drop() {
      if (std::system("ip addr del 10.31.0.77/32 dev sacn1; ip addr del 10.31.0.78/32 dev sacn1") !=
          0) {
        std::perror("ip addr del");
      }
    }
  } drop;
  testing::SacnReceiver old_address("10.31.0.77");
  testing::SacnReceiver new_address("10.31.0.78");
  const auto hosts = [](const char* address) {
    std::ofstream("/etc/hosts", std::ios::app) << address << " moving.test\n";
  };
  hosts("10.31.0.77");
  std::vector<std::string> environment = Environment(Output::kSacn, "moving");
  environment.push_back("Q7341D_SACN_DESTINATION=moving.test");
  auto host = std::async(std::launch::async, [&] {
    return Run("hold", {"131", "15000"}, environment);
  });
  ASSERT_TRUE(old_address.WaitForSlot1(131, 5s)) << "the first address never got the level";
  // The node moves: the name now means the new address only.
  {
    std::ifstream in("/etc/hosts");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text.erase(text.find("10.31.0.77 moving.test\n"), 23);
    std::ofstream("/etc/hosts", std::ios::trunc) << text;
  }
  hosts("10.31.0.78");
  const auto moved_at = std::chrono::steady_clock::now();
  const auto seen = new_address.WaitForSlot1(131, 14s);
  const HostRun run = host.get();
  ASSERT_TRUE(seen) << "the new address never got the level: " << run.errors;
  std::printf("the new address got the level %lld ms after the name moved\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(*seen - moved_at).count()));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("sending sACN to moving.test:5568, universe 1, priority 100 "
                                    "(10.31.0.78)"));
}

}  // namespace
}  // namespace q7341
