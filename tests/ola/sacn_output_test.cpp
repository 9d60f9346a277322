// The stand-in's sACN output (the Windows stand-in's, built here natively)
// against receivers no one here wrote: OLA's E1.31 plugin and Wireshark's
// E1.31 dissector; and against a network that fails. Runs in a network
// namespace of its own (in_netns.sh) with a veth pair for a network: no
// packet leaves it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ola_harness.h"
#include "sacn/sacn_packet.h"
#include "sacn/sacn_sink.h"
#include "stream/frame_streamer.h"

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using q7341::testing::PrivateOlad;
using q7341::testing::SeenFrame;
using q7341::testing::UniverseWatcher;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;
using Frame = std::vector<std::uint8_t>;

class SacnOutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(q7341::testing::UseALocalSacnNetwork()) << "needs in_netns.sh";
  }

  // A streamer with an sACN sink of `settings`, as the stand-in makes it;
  // from `source` when given (it must outlive the streamer).
  std::unique_ptr<FrameStreamer> Output(const SacnSettings& settings = {},
                                        SourceState* source = nullptr) {
    if (source == nullptr) source = &m_source;
    return std::make_unique<FrameStreamer>(
        [this, settings, source] {
          return MakeSacnSink(settings, *source, [this](std::string_view line) {
            const std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
          });
        },
        SacnTiming(),
        [this](std::string_view line) {
          const std::lock_guard lock(m_mutex);
          m_lines.emplace_back(line);
        });
  }

  std::vector<std::string> Lines() {
    const std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  SourceState m_source{NameBasedCid("test"), "Q7341 Light Controller Demo"};
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

Frame Levels(std::uint8_t slot1, std::size_t slots = 512) {
  Frame frame(slots, 0);
  frame[0] = slot1;
  return frame;
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Another source on the universe, at a lower priority, with slot 1 at 9:
// what a receiver falls back to once the stand-in's source has ended.
class BackupSource {
 public:
  BackupSource() : m_stream(NameBasedCid("backup"), "backup", 1, 50) {
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    m_thread = std::thread([this] {
      sockaddr_in group{};
      group.sin_family = AF_INET;
      group.sin_port = htons(sacn::kPort);
      inet_pton(AF_INET, "239.255.0.1", &group.sin_addr);
      for (std::uint8_t sequence = 0; !m_stop; ++sequence) {
        const Frame packet = m_stream.Next(Levels(9, 12), sequence);
        sendto(m_socket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group),
               sizeof group);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  BackupSource(const BackupSource&) = delete;
  BackupSource& operator=(const BackupSource&) = delete;
  ~BackupSource() {
    m_stop = true;
    m_thread.join();
    close(m_socket);
  }

 private:
  sacn::DataStream m_stream;
  int m_socket = -1;
  std::atomic<bool> m_stop = false;
  std::thread m_thread;
};

auto Slot1Is(std::uint8_t level, Clock::time_point after = {}) {
  return
      [=](const SeenFrame& f) { return f.at > after && !f.slots.empty() && f.slots[0] == level; };
}

TEST_F(SacnOutputTest, OlaReceivesTheLevelsAtOnceAndTheStopEndsTheSourceAtOnce) {
  PrivateOlad olad({.sacn = true});
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  const BackupSource backup;
  ASSERT_TRUE(watcher.WaitFor(Slot1Is(9), 3s)) << "the backup source";
  auto output = Output();  // priority 100: over the backup's 50
  output->Start();
  std::this_thread::sleep_for(200ms);
  const auto set_at = Clock::now();
  output->Update(Levels(1));
  ASSERT_TRUE(watcher.WaitFor(Slot1Is(1, set_at), 2s));
  for (const SeenFrame& frame : watcher.Frames()) {
    if (Slot1Is(1, set_at)(frame)) {
      std::printf("level to OLA's universe: %.2f ms\n", Milliseconds(frame.at - set_at));
      EXPECT_LT(frame.at - set_at, 100ms);
      break;
    }
  }

  // The stream-terminated packets end the source at once: OLA goes back to
  // the backup well before a receiver's 2.5 s time-out would.
  const auto stop_at = Clock::now();
  output->Stop();
  const auto stop_took = Clock::now() - stop_at;
  std::printf("StopDevice, with the final frame and the terminated packets: %.2f ms\n",
              Milliseconds(stop_took));
  // Delivered, not the bound waited out (which says so in a line).
  EXPECT_THAT(Lines(), ::testing::Not(::testing::Contains(HasSubstr("did not reach"))));
  EXPECT_LT(stop_took, 1s) << "the bound is 100 ms: only ignoring it gets near this";
  ASSERT_TRUE(watcher.WaitFor(Slot1Is(9, stop_at), 5s));
  for (const SeenFrame& frame : watcher.Frames()) {
    if (Slot1Is(9, stop_at)(frame)) {
      std::printf("the backup source again after the stop: %.0f ms\n",
                  Milliseconds(frame.at - stop_at));
      EXPECT_LT(frame.at - stop_at, 1s) << "OLA kept the source until its time-out";
      break;
    }
  }
}

// The fields of the data packets that tshark's E1.31 dissector reads.
constexpr char kDataFields[] =
    "acn.dmx.universe acn.dmx.priority acn.dmx.seq_number "
    "acn.dmx.option_s acn.dmx.count acn.dmx.source_name acn.dmx.data";

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

TEST_F(SacnOutputTest, WiresharkDecodesEveryPacketWithoutAComplaint) {
  q7341::testing::SacnCapture capture("sacn0");
  ASSERT_TRUE(capture.Ready());
  {
    SacnSettings settings;
    settings.priority = 150;
    auto output = Output(settings);
    output->Start();
    output->Update(Levels(11, 12));
    std::this_thread::sleep_for(1100ms);  // repeats, then a keep-alive
    output->Update(Levels(22, 12));
    std::this_thread::sleep_for(50ms);
    output->Stop();
  }
  capture.Stop();
  EXPECT_EQ(capture.Complaints(), "") << "the dissector objects";
  const std::vector<std::string> lines = capture.Decode("acn.dmx.universe", Words(kDataFields));
  ASSERT_GE(lines.size(), 9u) << ::testing::PrintToString(lines);
  int previous = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_THAT(lines[i], ::testing::StartsWith("1,150,")) << "universe 1, priority 150";
    const int sequence = std::stoi(lines[i].substr(6));
    if (previous >= 0) {
      EXPECT_EQ(sequence, (previous + 1) % 256) << "one sequence, no gaps";
    }
    previous = sequence;
    EXPECT_THAT(lines[i], HasSubstr(",13,Q7341 Light Controller Demo,")) << "start code and 12";
    // The stream-terminated option on the last three only.
    EXPECT_THAT(lines[i], HasSubstr(i + 3 < lines.size() ? ",0,13," : ",1,13,"));
  }
  // The dissector shows the slots in hexadecimal: 11 three times (the
  // change and its repeats), then 22 to the end.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_THAT(lines[i], HasSubstr("001-020:  B .."));
  EXPECT_THAT(lines.back(), HasSubstr("001-020: 16 .."));
}

// A script that sets a level and stops at once: its level and the end of
// its stream go out, from a sink that had not even opened its socket yet.
TEST_F(SacnOutputTest, AStartSetStopSessionSendsItsLevelAndEndsItsStream) {
  PrivateOlad olad({.sacn = true});
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  q7341::testing::SacnCapture capture("sacn0");
  ASSERT_TRUE(capture.Ready());
  auto output = Output();
  output->Start();
  output->Update(Levels(33));
  output->Stop();
  EXPECT_TRUE(watcher.WaitFor(Slot1Is(33), 3s)) << "OLA never had the level";
  capture.Stop();
  const auto packets = capture.Decode("acn.dmx.universe", {"acn.dmx.option_s", "acn.dmx.data"});
  ASSERT_GE(packets.size(), 4u) << ::testing::PrintToString(packets);
  EXPECT_THAT(packets.front(), ::testing::StartsWith("0,")) << "the level";
  EXPECT_THAT(packets.front(), HasSubstr("001-020: 21 ..")) << "33, in hexadecimal";
  for (std::size_t i = packets.size() - 3; i < packets.size(); ++i) {
    EXPECT_THAT(packets[i], ::testing::StartsWith("1,")) << "the stream ends";
  }
  EXPECT_THAT(Lines(), ::testing::Not(::testing::Contains(HasSubstr("did not reach"))));
}

// E1.31's universe discovery: the universe is announced at once, and again
// every 10 s, from the source's CID and name. (Wireshark 4.0's E1.31
// dissector does not read discovery packets: their octets are checked
// against the standard's layout here.)
TEST_F(SacnOutputTest, UniverseDiscoveryAnnouncesTheUniverseEveryTenSeconds) {
  q7341::testing::SacnCapture capture("sacn0");
  ASSERT_TRUE(capture.Ready());
  SacnSettings settings;
  settings.universe = 0x1234;
  SourceState source{NameBasedCid("discovery"), "discovering"};
  auto sink = MakeSacnSink(settings, source, [](std::string_view) {});
  const auto start = Clock::now();
  for (const auto at : {0s, 1s, 5s, 9s, 10s, 15s, 19s, 20s}) {
    sink->Service(start + at);  // announces at 0, 10 and 20 s
  }
  capture.Stop();
  const auto payloads = capture.Decode("ip.dst == 239.255.250.214", {"udp.payload"});
  ASSERT_EQ(payloads.size(), 3u) << ::testing::PrintToString(payloads);
  std::string cid;
  for (const std::uint8_t octet : source.Identifier()) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", octet);
    cid += hex;
  }
  std::string name;
  for (const char c : std::string("discovering")) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    name += hex;
  }
  const std::string expected =
      "00100000"
      "4153432d45312e3137000000"  // preamble, post-amble, ACN identifier
      "706a"
      "00000008" +
      cid +  // root layer: 106 octets, extended
      "7054"
      "00000002" +
      name + std::string(2 * (64 - 11), '0') + "00000000" +  // framing
      "700a"
      "00000001"
      "00"
      "00"
      "1234";  // one page, universe 0x1234
  for (const std::string& payload : payloads) EXPECT_EQ(payload, expected);
}

// A PC with two networks: multicast (the universe's group, by default or
// named as the destination) goes out on both, universe discovery with it,
// unless `interface` names one adapter, by its name or its address. A
// unicast destination means that node only: the levels go to it, and no
// network gets an announcement. Each case is a source of its own, told
// apart in one set of captures by its CID.
TEST_F(SacnOutputTest, MulticastGoesOnEveryNetworkOrOnTheOneChosenAndADestinationIsThatNodeOnly) {
  ASSERT_TRUE(q7341::testing::UseTwoMoreNetworks());
  struct Drop {
    ~Drop() { q7341::testing::DropTwoMoreNetworks(); }
  } drop;
  // A node on the wireless network; nothing there answers ARP.
  ASSERT_EQ(std::system("ip neigh add 10.41.2.2 lladdr $(cat /sys/class/net/wlan1/address) "
                        "dev wlan0"),
            0);
  struct Case {
    const char* destination;
    const char* interface;
    bool lan;
    bool wlan;
    bool announced;
  };
  const Case cases[] = {
      {"", "", true, true, true},
      {"", "wlan0", false, true, true},
      {"", "10.41.1.1", true, false, true},
      {"239.255.0.1", "", true, true, true},
      {"239.255.0.1", "lan0", true, false, true},
      {"10.41.2.2", "", false, true, false},
      {"10.41.2.2", "wlan0", false, true, false},
  };
  q7341::testing::SacnCapture lan("lan1");
  q7341::testing::SacnCapture wlan("wlan1");
  q7341::testing::SacnCapture local("sacn0");
  ASSERT_TRUE(lan.Ready() && wlan.Ready() && local.Ready());
  std::vector<std::string> said_first;  // by the first case
  std::deque<SourceState> sources;
  for (const Case& c : cases) {
    const std::string name = "case " + std::to_string(sources.size());
    sources.emplace_back(NameBasedCid(name), name);
    SacnSettings settings;
    settings.destination = c.destination;
    settings.adapter = c.interface;
    const std::size_t before = Lines().size();
    auto output = Output(settings, &sources.back());
    output->Start();
    output->Update(Levels(44));
    std::this_thread::sleep_for(100ms);
    output->Stop();
    if (sources.size() == 1) {
      said_first = Lines();
      said_first.erase(said_first.begin(),
                       said_first.begin() + static_cast<std::ptrdiff_t>(before));
    }
  }
  lan.Stop();
  wlan.Stop();
  local.Stop();

  // "CID,destination" for each packet of a capture: the root layer, where
  // the CID stands, is the same in data and discovery packets.
  const auto packets = [](const q7341::testing::SacnCapture& capture) {
    std::vector<std::string> lines;
    for (const std::string& line : capture.Decode("udp.port == 5568", {"udp.payload", "ip.dst"})) {
      if (line.size() > 2 * 38)
        lines.push_back(line.substr(2 * 22, 32) + line.substr(line.find(',')));
    }
    return lines;
  };
  const std::vector<std::string> on_lan = packets(lan);
  const std::vector<std::string> on_wlan = packets(wlan);
  const std::vector<std::string> on_local = packets(local);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string("destination: ") + c.destination + ", interface: " + c.interface);
    std::string cid;
    for (const std::uint8_t octet : sources[i].Identifier()) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", octet);
      cid += hex;
    }
    const auto seen = [&](const std::vector<std::string>& lines, bool announcement) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(cid + ",") && line.ends_with(",239.255.250.214") == announcement;
      });
    };
    EXPECT_EQ(seen(on_lan, false), c.lan) << "levels on the wired network";
    EXPECT_EQ(seen(on_wlan, false), c.wlan) << "levels on the wireless network";
    EXPECT_EQ(seen(on_lan, true), c.announced && c.lan) << "announced on the wired network";
    EXPECT_EQ(seen(on_wlan, true), c.announced && c.wlan) << "announced on the wireless one";
    const bool everywhere = c.announced && c.interface[0] == '\0';
    EXPECT_EQ(seen(on_local, false), everywhere) << "levels on the test's own network";
    EXPECT_EQ(seen(on_local, true), everywhere) << "announced on the test's own network";
  }
  EXPECT_THAT(said_first, ::testing::Contains(HasSubstr("on sacn0 (10.31.0.1), lan0 (10.41.1.1), "
                                                        "wlan0 (10.41.2.1)")))
      << "the first line names the adapters";
}

// A destination whose name cannot be found yet (Wi-Fi not joined, DNS not
// ready) is looked up again every second: once it is found, the levels go.
// The test's namespace has hosts and resolv.conf files of its own
// (in_netns.sh): the name appears when the test adds it.
TEST_F(SacnOutputTest, ANameFoundAfterAFailedLookUpGetsTheLevels) {
  ASSERT_EQ(std::system("ip addr add 10.31.0.77/32 dev sacn1"), 0);
  q7341::testing::SacnReceiver receiver("10.31.0.77");
  SacnSettings settings;
  settings.destination = "lights.test";
  auto output = Output(settings);
  output->Start();
  output->Update(Levels(81));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(receiver.WaitForSlot1(81, 10ms)) << "sent before the name was found";
  EXPECT_THAT(Lines(), ::testing::Contains(HasSubstr("cannot find the host lights.test")));
  std::ofstream("/etc/hosts", std::ios::app) << "10.31.0.77 lights.test\n";
  const auto found_at = Clock::now();
  const auto seen = receiver.WaitForSlot1(81, 5s);
  output->Stop();
  ASSERT_TRUE(seen) << "the name was never looked up again";
  std::printf("the level arrived %.0f ms after the name appeared\n",
              Milliseconds(*seen - found_at));
  const std::vector<std::string> said = Lines();
  EXPECT_EQ(std::count_if(said.begin(), said.end(),
                          [](const std::string& line) {
                            return line.find("cannot find the host") != std::string::npos;
                          }),
            1)
      << "told once";
  EXPECT_EQ(std::system("ip addr del 10.31.0.77/32 dev sacn1"), 0);
}

TEST_F(SacnOutputTest, NetworkFaultsAreToldOnceNeverWaitedOnAndTheNewestLevelGoesWhenItWorks) {
  struct Fault {
    const char* name;
    SacnSettings settings;
    const char* receiver;  // unicast address to receive on, or null: multicast
    const char* said;
    const char* prepare;   // commands, or null
    const char* break_it;  // null: broken from the start
    const char* mend;
    const char* undo;
  };
  SacnSettings unicast;
  unicast.destination = "10.9.9.9";
  SacnSettings from_an_interface;
  from_an_interface.adapter = "10.31.0.9";
  const Fault faults[] = {
      {"no route to the destination", unicast, "10.9.9.9", "Network is unreachable", nullptr,
       nullptr, "ip addr add 10.9.9.9/32 dev sacn1", "ip addr del 10.9.9.9/32 dev sacn1"},
      {"the interface's address is not there", from_an_interface, nullptr,
       "no network adapter 10.31.0.9 is up", nullptr, nullptr, "ip addr add 10.31.0.9/24 dev sacn0",
       "ip addr del 10.31.0.9/24 dev sacn0"},
      {"the interface's address goes", from_an_interface, nullptr,
       "no network adapter 10.31.0.9 is up", "ip addr add 10.31.0.9/24 dev sacn0",
       "ip addr del 10.31.0.9/24 dev sacn0", "ip addr add 10.31.0.9/24 dev sacn0",
       "ip addr del 10.31.0.9/24 dev sacn0"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const int before = static_cast<int>(Lines().size());
    if (fault.prepare != nullptr) {
      ASSERT_EQ(std::system(fault.prepare), 0);
    }
    auto output = Output(fault.settings);
    output->Start();
    std::optional<q7341::testing::SacnReceiver> receiver;
    if (fault.receiver == nullptr) receiver.emplace();
    if (fault.break_it != nullptr) {
      output->Update(Levels(1));
      ASSERT_TRUE(receiver->WaitForSlot1(1, 2s)) << "sending worked at first";
      ASSERT_EQ(std::system(fault.break_it), 0);
    }
    // A fader drag while nothing can go: no call waits.
    Clock::duration slowest{};
    for (std::uint8_t level = 100; level < 200; ++level) {
      const auto begin = Clock::now();
      output->Update(Levels(level));
      slowest = std::max(slowest, Clock::now() - begin);
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(2500ms);
    std::printf("%s: the slowest Update took %.2f ms\n", fault.name, Milliseconds(slowest));
    EXPECT_LT(slowest, 50ms) << "a call waited on the network";
    std::vector<std::string> said = Lines();
    said.erase(said.begin(), said.begin() + before);
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [&](const std::string& line) {
                              return line.find(fault.said) != std::string::npos;
                            }),
              1)
        << "told once: " << ::testing::PrintToString(said);

    ASSERT_EQ(std::system(fault.mend), 0);
    if (fault.receiver != nullptr) receiver.emplace(fault.receiver);  // a socket on the new address
    const auto mended_at = Clock::now();
    const auto seen = receiver->WaitForSlot1(199, 3s);
    EXPECT_TRUE(seen) << "the newest level never came";
    if (seen)
      std::printf("%s: newest level %.0f ms after mending\n", fault.name,
                  Milliseconds(*seen - mended_at));
    const auto stop_at = Clock::now();
    output->Stop();
    const auto stop_took = Clock::now() - stop_at;
    std::printf("%s: StopDevice took %.2f ms\n", fault.name, Milliseconds(stop_took));
    EXPECT_LT(stop_took, 1s) << "the bound is 100 ms: only ignoring it gets near this";
    said = Lines();
    said.erase(said.begin(), said.begin() + before);
    EXPECT_THAT(said, ::testing::Not(::testing::Contains(HasSubstr("did not reach"))))
        << "the stop waited out its bound instead of delivering";
    EXPECT_THAT(said.back(), HasSubstr("sending sACN")) << "says that it works again";
    receiver.reset();
    EXPECT_EQ(std::system(fault.undo), 0);
  }
}

}  // namespace
}  // namespace q7341d
