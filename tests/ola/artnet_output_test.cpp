// The stand-in as an Art-Net 4 controller, in a host, against nodes of our
// own in network namespaces of their own (artnet_node), olad's Art-Net
// input, and Wireshark's Art-Net dissector. Runs in a network namespace of
// its own (in_netns.sh): no packet leaves it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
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

// A line of a node's log, as artnet_node writes it.
struct Logged {
  long long ms = 0;
  std::string from;
  std::string what;  // poll, dmx, reply
  std::vector<long long> numbers;
  std::string name;  // a reply's short name
  std::string to;    // where an ArtDmx was sent: the node's address, or a broadcast
};

std::vector<Logged> Parse(const std::vector<std::string>& lines) {
  std::vector<Logged> logged;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    Logged entry;
    fields >> entry.ms >> entry.from >> entry.what;
    if (entry.what == "dmx") {
      for (long long number = 0; entry.numbers.size() < 4 && fields >> number;) {
        entry.numbers.push_back(number);
      }
      fields >> entry.to;
    } else if (entry.what == "reply") {
      for (long long number = 0; entry.numbers.size() < 2 && fields >> number;) {
        entry.numbers.push_back(number);
      }
      fields >> entry.name;
    }
    logged.push_back(entry);
  }
  return logged;
}

std::vector<Logged> Only(const std::vector<Logged>& logged, const std::string& what) {
  std::vector<Logged> only;
  std::copy_if(logged.begin(), logged.end(), std::back_inserter(only),
               [&](const Logged& entry) { return entry.what == what; });
  return only;
}

class StandInArtNet : public ::testing::Test {
 protected:
  StandInArtNet() {
    m_folder =
        std::filesystem::path(::testing::TempDir()) / ("q7341-artnet-" + std::to_string(getpid()));
    std::filesystem::create_directories(m_folder);
  }
  ~StandInArtNet() override {
    testing::DropArtNetNetworks();
    std::filesystem::remove_all(m_folder);
  }

  // A host with the test's own settings and state folders, and `environment`.
  HostRun Run(const std::string& mode, std::vector<std::string> args,
              std::vector<std::string> environment, std::vector<std::string> prefix = {}) {
    environment.push_back("XDG_CONFIG_HOME=" + (m_folder / "config").string());
    environment.push_back("XDG_STATE_HOME=" + (m_folder / "state").string());
    environment.push_back("Q7341_HOST_DRIVER=" + testing::BuildPath(Q7341_STANDIN_PATH));
    return testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), mode,
                            HostOptions{.args = std::move(args),
                                        .environment = std::move(environment),
                                        .errors_to = HostStderr::kCaptured,
                                        .timeout = 30s,
                                        .command_prefix = std::move(prefix)});
  }

  std::filesystem::path m_folder;
};

// A node on one network asks for our Port-Address, a node on another for
// another one: polls go out on both networks, 2.5 to 3 s apart; the first
// gets the levels by unicast, as ArtDmx by the standard's rules, and the
// second gets none; the stand-in answers a poll as a controller; tshark
// finds nothing wrong with any packet.
TEST_F(StandInArtNet, TheNodeThatAsksGetsTheLevelsAndTheOtherNothing) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  testing::SacnCapture capture("an0", "udp port 5568 or udp port 6454");
  ASSERT_TRUE(capture.Ready());
  // A node asks for Port-Address 1 (0:0:1); another asks for 0:0:2, and a
  // third polls the stand-in.
  testing::ArtNetNode asking(testing::ArtNetNamespace("a"), "0:0:1");
  testing::ArtNetNode other(testing::ArtNetNamespace("b"), "0:0:2");
  ASSERT_TRUE(asking.Ready() && other.Ready());
  auto host = std::async(std::launch::async, [&] {
    return Run("hold", {"51", "6500"},
               {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_UNIVERSE=0:0:1", "Q7341_HOST_CHANNELS=5"});
  });
  // Once the levels flow, the stand-in's socket is there to be polled.
  EXPECT_TRUE(asking.WaitFor(" dmx ", 30s)) << "the asking node got no levels";
  // Beside the other node (a node that shares the port takes the unicast
  // meant for another there: the newest one bound gets it).
  testing::ArtNetNode poller(testing::ArtNetNamespace("b"), "0:0:9", "10.44.2.1");
  EXPECT_TRUE(poller.WaitFor(" reply ", 5s)) << "the stand-in did not answer the poll";
  const HostRun run = host.get();
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  capture.Stop();

  const std::vector<Logged> at_asking = Parse(asking.Lines());
  const std::vector<Logged> at_other = Parse(other.Lines());
  const std::vector<Logged> levels = Only(at_asking, "dmx");
  ASSERT_FALSE(levels.empty()) << "the asking node got no levels: " << run.errors;
  // While the table is built, every network gets the levels by broadcast,
  // the same packets; after that only the node that asked, by unicast.
  const auto sent_to = [](const std::vector<Logged>& logged, const std::string& to) {
    return std::count_if(logged.begin(), logged.end(),
                         [&](const Logged& entry) { return entry.to == to; });
  };
  const std::vector<Logged> at_other_levels = Only(at_other, "dmx");
  EXPECT_EQ(sent_to(at_other_levels, "10.44.2.255"), static_cast<long>(at_other_levels.size()))
      << "a node that did not ask got levels by unicast";
  EXPECT_EQ(sent_to(levels, "10.44.1.255"), sent_to(at_other_levels, "10.44.2.255"))
      << "a broadcast after the table was built";
  EXPECT_GE(sent_to(levels, "10.44.1.2"), 3) << "no unicast once the table was built";
  EXPECT_EQ(levels.back().to, "10.44.1.2");
  for (const Logged& level : levels) {
    EXPECT_EQ(level.from, "10.44.1.1");
    EXPECT_EQ(level.numbers[0], 1) << "Port-Address";
    EXPECT_EQ(level.numbers[2], 6) << "five channels go as six, an even length";
    EXPECT_EQ(level.numbers[3], 51);
  }
  // Sequence 1 to 255, never 0, one more each time.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_GE(levels[i].numbers[1], 1);
    if (i > 0) {
      EXPECT_EQ(levels[i].numbers[1], levels[i - 1].numbers[1] % 255 + 1) << "packet " << i;
    }
  }
  // A change (or a node that joins) and its repeats a DMX frame apart;
  // while nothing changes, once a second (Art-Net asks for at least every
  // 4 s).
  ASSERT_GE(levels.size(), 6u);
  // A busy machine holds one back now and then: the rate shows in the
  // middle gap, and one left out would make about 2 s.
  std::string gaps;
  std::vector<long long> keep_alives;
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const long long gap = levels[i].ms - levels[i - 1].ms;
    gaps += std::to_string(gap) + " ";
    if (gap < 500) continue;  // a change, a join, or their repeats
    keep_alives.push_back(gap);
    EXPECT_GE(gap, 900);
    EXPECT_LT(gap, 1900) << "a keep-alive was left out";
  }
  std::printf("ArtDmx to the asking node, ms apart: %s\n", gaps.c_str());
  ASSERT_GE(keep_alives.size(), 3u);
  std::sort(keep_alives.begin(), keep_alives.end());
  EXPECT_LE(keep_alives[keep_alives.size() / 2], 1200) << "keep-alives came late: " << gaps;
  // Polls on both networks, 2.5 to 3 s apart.
  for (const std::vector<Logged>* log : {&at_asking, &at_other}) {
    const std::vector<Logged> polls = Only(*log, "poll");
    ASSERT_GE(polls.size(), 2u) << "too few polls on a network";
    for (std::size_t i = 1; i < polls.size(); ++i) {
      const long long gap = polls[i].ms - polls[i - 1].ms;
      EXPECT_GE(gap, 2500);
      EXPECT_LE(gap, 3000);
    }
  }
  // The stand-in's own reply to a poll: a controller without ports.
  const std::vector<Logged> replies = Only(Parse(poller.Lines()), "reply");
  ASSERT_EQ(replies.size(), 1u) << "the stand-in did not answer the poll";
  EXPECT_EQ(replies[0].from, "10.44.2.1");
  EXPECT_EQ(replies[0].numbers, (std::vector<long long>{1, 0})) << "Style controller, no ports";
  EXPECT_EQ(replies[0].name, "standin_host");

  EXPECT_THAT(run.errors, HasSubstr("sending Art-Net to Port-Address 0:0:1 (1) to 10.44.1.2 "
                                    "(node-1)"));
  EXPECT_EQ(capture.Complaints(), "") << "Wireshark objects to some packets";
  EXPECT_FALSE(capture.Decode("artnet.header.opcode == 0x5000", {"frame.number"}).empty());
  EXPECT_FALSE(capture.Decode("artnet.header.opcode == 0x2000", {"frame.number"}).empty());
  EXPECT_FALSE(capture.Decode("artnet.header.opcode == 0x2100", {"frame.number"}).empty());
}

// A node that is switched off answers no more polls: after a few, it is
// dropped, and a line says that no node asks any more.
TEST_F(StandInArtNet, ANodeThatStopsAnsweringIsDropped) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  testing::ArtNetNode node(testing::ArtNetNamespace("a"), "0:0:0");
  ASSERT_TRUE(node.Ready());
  auto host = std::async(std::launch::async, [&] {
    return Run("hold", {"52", "15000"}, {"Q7341D_OUTPUT=artnet"});
  });
  ASSERT_TRUE(node.WaitFor(" dmx ", 30s)) << "the node never got the levels";
  node.Kill();
  const HostRun run = host.get();
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const std::size_t found = run.errors.find("to 10.44.1.2 (node-0)");
  const std::size_t dropped = run.errors.find("no node outputs it yet", found);
  EXPECT_NE(found, std::string::npos) << run.errors;
  EXPECT_NE(dropped, std::string::npos) << "the node was never dropped: " << run.errors;
}

// olad's Art-Net input (it holds port 6454 on every address here, so the
// host runs in a namespace of its own): by the destination, and, for a
// receiver that answers no polls, by broadcast.
TEST_F(StandInArtNet, OladsArtNetInputGetsTheLevelsByDestinationAndByBroadcast) {
  ASSERT_TRUE(testing::UseArtNetNetworks("sender")) << "needs in_netns.sh";
  testing::PrivateOlad olad({.artnet = true});
  testing::UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  const std::vector<std::string> in_sender = {"ip", "netns", "exec", testing::ArtNetNamespace("s")};
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::uint8_t level;
  };
  const Case cases[] = {
      {"destination", {"Q7341D_ARTNET_DESTINATION=10.44.3.1"}, 61},
      {"broadcast", {"Q7341D_ARTNET_BROADCAST=yes"}, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = c.environment;
    environment.insert(environment.end(), {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_UNIVERSE=1"});
    const HostRun run = Run("hold", {std::to_string(c.level), "500"}, environment, in_sender);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(watcher.WaitFor(
        [&](const testing::SeenFrame& frame) {
          return !frame.slots.empty() && frame.slots[0] == c.level;
        },
        3s))
        << "olad never had the level: " << run.errors;
  }
}

// Two outputs at once, each by its own rules: an sACN receiver and an
// Art-Net node both get the level.
TEST_F(StandInArtNet, SacnAndArtNetAtOnceEachDeliver) {
  ASSERT_TRUE(testing::UseALocalSacnNetwork()) << "needs in_netns.sh";
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes"));
  testing::SacnReceiver receiver;
  testing::ArtNetNode node(testing::ArtNetNamespace("a"), "0:0:0");
  ASSERT_TRUE(node.Ready());
  const HostRun run = Run("hold", {"71", "3000"}, {"Q7341D_OUTPUT=sacn, artnet"});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_TRUE(receiver.WaitForSlot1(71, 1s)) << "sACN did not deliver: " << run.errors;
  const std::vector<Logged> levels = Only(Parse(node.Lines()), "dmx");
  EXPECT_TRUE(std::any_of(levels.begin(), levels.end(),
                          [](const Logged& level) { return level.numbers[3] == 71; }))
      << "Art-Net did not deliver: " << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("sending sACN to 239.255.0.1:5568"));
  EXPECT_THAT(run.errors, HasSubstr("sending Art-Net to Port-Address 0:0:0 (0) to 10.44.1.2"));
}

// How often `text` stands in `said`.
std::size_t Count(const std::string& said, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) {
    ++count;
  }
  return count;
}

// The longest silence between two ArtDmx, in ms.
long long LongestGap(const std::vector<Logged>& levels) {
  long long longest = 0;
  for (std::size_t i = 1; i < levels.size(); ++i) {
    longest = std::max(longest, levels[i].ms - levels[i - 1].ms);
  }
  return longest;
}

// Whatever reaches port 6454 (replies cut to every length, 255 ports,
// wrong versions, 4,000 octets, replies that claim the PC's own address,
// then random Art-Net at full speed for seconds), the host lives, a proper
// node gets the levels to the end of the run without a silence, and the
// stand-in says at most one line of it.
TEST_F(StandInArtNet, WhateverTheNetworkSendsTheHostLivesAndTheNodeGetsTheLevelsToTheEnd) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  testing::ArtNetNode node(testing::ArtNetNamespace("a"), "0:0:1");
  ASSERT_TRUE(node.Ready());
  const auto node_started = std::chrono::steady_clock::now();
  auto host = std::async(std::launch::async, [&] {
    return Run("hold", {"53", "9000"}, {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_UNIVERSE=0:0:1"});
  });
  ASSERT_TRUE(node.WaitFor(" dmx ", 30s)) << "the node got no levels";
  const long sent =
      testing::RunArtNetPeer(testing::ArtNetNamespace("b"), "hostile", "10.44.2.1", 3);
  const long long peer_ended_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - node_started)
                                      .count();
  EXPECT_GT(sent, 1000) << "the peer sent too little to tell";
  const HostRun run = host.get();
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_THAT(run.errors, ::testing::Not(HasSubstr("stopped")));
  EXPECT_LE(Count(run.errors, "skipped a datagram"), 1u) << run.errors;
  const std::vector<Logged> levels = Only(Parse(node.Lines()), "dmx");
  ASSERT_FALSE(levels.empty());
  for (const Logged& level : levels) EXPECT_EQ(level.numbers[3], 53);
  // Keep-alives once a second all along: only an output that stopped, or
  // that lost its node, falls silent for longer.
  EXPECT_LT(LongestGap(levels), 2500) << "the node went without levels";
  EXPECT_GT(levels.back().ms, peer_ended_ms) << "no levels after the flood";
  std::printf("the peer sent %ld datagrams; the node got %zu ArtDmx, at most %lld ms apart\n", sent,
              levels.size(), LongestGap(levels));
}

// Another program on the PC holds port 6454 (a visualiser, started before
// the panel or after it): it gets every ArtDmx that a controller elsewhere
// sends to the PC, the node still gets the panel's levels (by broadcast,
// since its replies go to that program), and one line says so.
TEST_F(StandInArtNet, AnotherProgramOnPort6454GetsWhatIsMeantForItAndTheNodeTheLevels) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  for (const bool other_first : {true, false}) {
    SCOPED_TRACE(other_first ? "the other program first" : "the panel first");
    testing::ArtNetNode node(testing::ArtNetNamespace("a"), "0:0:1");
    ASSERT_TRUE(node.Ready());
    std::optional<testing::ArtNetNode> visualiser;
    if (other_first) visualiser.emplace(testing::ThisNamespace(), "0:0:5");
    auto host = std::async(std::launch::async, [&] {
      return Run("hold", {"54", "6000"}, {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_UNIVERSE=0:0:1"});
    });
    ASSERT_TRUE(node.WaitFor(" dmx ", 30s)) << "the node got no levels";
    if (!other_first) visualiser.emplace(testing::ThisNamespace(), "0:0:5");
    ASSERT_TRUE(visualiser->Ready());
    const long sent = testing::RunArtNetPeer(testing::ArtNetNamespace("a"), "dmx", "10.44.1.1", 2);
    const HostRun run = host.get();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    std::size_t meant = 0;
    for (const Logged& entry : Only(Parse(visualiser->Lines()), "dmx")) {
      if (entry.from == "10.44.1.2" && entry.numbers[0] == 5) ++meant;
    }
    EXPECT_GT(sent, 20);
    EXPECT_EQ(meant, static_cast<std::size_t>(sent))
        << "the other program missed ArtDmx meant for it";
    const std::vector<Logged> levels = Only(Parse(node.Lines()), "dmx");
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back().numbers[3], 54);
    EXPECT_LT(LongestGap(levels), 2500) << "the node went without levels";
    EXPECT_EQ(Count(run.errors, "another program on this PC holds UDP port 6454"), 1u)
        << run.errors;
  }
}

// A program that holds port 6454 on IPv6 only takes none of the stand-in's
// datagrams: the stand-in keeps the port, says nothing of it, and the node
// keeps getting the levels by unicast. One that takes IPv4 as well gets the
// port, once, with no flip-flop while it holds it.
TEST_F(StandInArtNet, OnlyAHolderOfPort6454ThatTakesItsDatagramsCounts) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  for (const char* kind : {"v6only", "dual"}) {
    SCOPED_TRACE(kind);
    testing::ArtNetNode node(testing::ArtNetNamespace("a"), "0:0:1");
    ASSERT_TRUE(node.Ready());
    auto host = std::async(std::launch::async, [&] {
      return Run("hold", {"59", "11000"}, {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_UNIVERSE=0:0:1"});
    });
    ASSERT_TRUE(node.WaitFor(" dmx ", 30s)) << "the node got no levels";
    // Four of the stand-in's looks at the port, 2 s apart.
    const long got = testing::RunArtNetPeer(testing::ThisNamespace(), "hold6", kind, 8);
    const HostRun run = host.get();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    ASSERT_GE(got, 0) << "the other program could not hold the port";
    const std::size_t left = Count(run.errors, "another program on this PC holds UDP port 6454");
    if (std::string(kind) == "v6only") {
      EXPECT_EQ(got, 0) << "an IPv6-only socket got IPv4 datagrams";
      EXPECT_EQ(left, 0u) << run.errors;
    } else {
      EXPECT_EQ(left, 1u) << "left once, and kept away while it was held: " << run.errors;
    }
    const std::vector<Logged> levels = Only(Parse(node.Lines()), "dmx");
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back().numbers[3], 59);
    EXPECT_LT(LongestGap(levels), 2500) << "the node went without levels";
  }
}

// Two copies of the panel on one PC: the second cannot have port 6454, and
// its levels reach the node all the same.
TEST_F(StandInArtNet, TwoCopiesOfThePanelBothReachTheNode) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  testing::ArtNetNode node(testing::ArtNetNamespace("a"), "0:0:1");
  ASSERT_TRUE(node.Ready());
  const std::vector<std::string> environment = {"Q7341D_OUTPUT=artnet",
                                                "Q7341D_ARTNET_UNIVERSE=0:0:1"};
  auto first = std::async(std::launch::async, [&] {
    return Run("hold", {"56", "5000"}, environment);
  });
  ASSERT_TRUE(node.WaitFor(" dmx ", 30s)) << "the first copy's level never came";
  const HostRun second = Run("hold", {"57", "1500"}, environment);
  EXPECT_EQ(second.status, 0) << second.errors;
  EXPECT_EQ(first.get().status, 0);
  const std::vector<Logged> levels = Only(Parse(node.Lines()), "dmx");
  EXPECT_TRUE(std::any_of(levels.begin(), levels.end(),
                          [](const Logged& level) { return level.numbers[3] == 57; }))
      << "the second copy's level never reached the node: " << second.errors;
  EXPECT_THAT(second.errors, HasSubstr("another program on this PC holds UDP port 6454"));
}

// A visualiser on the same PC gets the levels by destination = 127.0.0.1,
// started before the panel or after it: the stand-in leaves it the port.
TEST_F(StandInArtNet, AReceiverOnThisPcGetsTheLevelsByTheLoopbackAddress) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  const std::vector<std::string> environment = {"Q7341D_OUTPUT=artnet",
                                                "Q7341D_ARTNET_UNIVERSE=0:0:1",
                                                "Q7341D_ARTNET_DESTINATION=127.0.0.1"};
  for (const bool receiver_first : {true, false}) {
    SCOPED_TRACE(receiver_first ? "the receiver first" : "the panel first");
    std::optional<testing::ArtNetNode> receiver;
    if (receiver_first) receiver.emplace(testing::ThisNamespace(), "0:0:1");
    auto host = std::async(std::launch::async, [&] {
      return Run("hold", {"58", "5000"}, environment);
    });
    if (!receiver_first) {
      std::this_thread::sleep_for(500ms);  // not a verdict: the panel most likely holds the port
      receiver.emplace(testing::ThisNamespace(), "0:0:1");
    }
    ASSERT_TRUE(receiver->Ready());
    EXPECT_TRUE(receiver->WaitFor(" 127.0.0.1 dmx 1 ", 30s)) << "the receiver got no levels";
    const HostRun run = host.get();
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::vector<Logged> levels = Only(Parse(receiver->Lines()), "dmx");
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back().numbers[3], 58);
  }
}

// Microseconds since 1970, as the host's "set LEVEL at" counts them.
long long EpochMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When the host said it set `level` (its "set LEVEL at MICROSECONDS", in
// microseconds since 1970); 0 when it did not.
long long SetAt(const std::string& output, int level) {
  const std::string said = "set " + std::to_string(level) + " at ";
  const std::size_t at = output.find(said);
  return at == std::string::npos ? 0 : std::stoll(output.substr(at + said.size()));
}

// Present from StartDevice: another controller's poll is answered before the
// first fader moves.
TEST_F(StandInArtNet, AnotherControllersPollIsAnsweredBeforeTheFirstLevel) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  testing::ArtNetNode watch(testing::ArtNetNamespace("a"), "0:0:9");
  ASSERT_TRUE(watch.Ready());
  // The level is set only once the test says so: a busy machine's slow
  // starts cannot bring it before the poll.
  const std::filesystem::path go = m_folder / "set";
  auto host = std::async(std::launch::async, [&] {
    return Run("hold", {"70", "500"},
               {"Q7341D_OUTPUT=artnet", "Q7341_HOST_SET_WHEN=" + go.string()});
  });
  // Its own polls show that it is there.
  const bool polled = watch.WaitFor(" poll", 30s);
  std::optional<testing::ArtNetNode> poller;
  if (polled) poller.emplace(testing::ArtNetNamespace("b"), "0:0:8", "10.44.2.1");
  const bool replied = polled && poller->WaitFor(" reply ", 10s);
  const long long replied_by = EpochMicroseconds();
  std::ofstream(go.string()) << "go\n";
  const HostRun run = host.get();
  ASSERT_TRUE(polled) << "the stand-in never polled";
  ASSERT_TRUE(replied) << "the stand-in did not answer the poll";
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_LT(replied_by, SetAt(run.output, 70)) << "answered only once a level was set";
}

// A node with three bound devices takes our Port-Address on the fourth
// port of the third, an input: a subscriber, as the standard counts them.
TEST_F(StandInArtNet, EveryPortOfEveryBoundDeviceCounts) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  testing::ArtNetNode node(testing::ArtNetNamespace("a"), "0:0:1", "", "--bound");
  ASSERT_TRUE(node.Ready());
  const HostRun run =
      Run("hold", {"73", "3000"}, {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_UNIVERSE=0:0:1"});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const std::vector<Logged> levels = Only(Parse(node.Lines()), "dmx");
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.back().to, "10.44.1.2") << "not subscribed by unicast";
  EXPECT_THAT(run.errors, HasSubstr("to 10.44.1.2 (node-1)"));
}

// A node that answers no polls gets nothing by default, past the power-on
// broadcast, and a line names the two ways out; the stop says that the
// last levels reached nobody. With broadcast = yes it gets every packet,
// once, whether or not nodes that answer are there too.
TEST_F(StandInArtNet, ANodeThatNeverAnswersGetsTheLevelsOnlyByTheWaysOut) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  {
    testing::ArtNetNode silent(testing::ArtNetNamespace("a"), "0:0:1", "", "--silent");
    ASSERT_TRUE(silent.Ready());
    const HostRun run =
        Run("hold", {"74", "2500"},
            {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_UNIVERSE=0:0:1", "Q7341_HOST_SET_AFTER=2000"});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    // By the node's own clock: levels only by the broadcast of the first
    // 1.2 s after the first poll, while the table is built.
    const std::vector<Logged> logged = Parse(silent.Lines());
    const std::vector<Logged> polls = Only(logged, "poll");
    ASSERT_FALSE(polls.empty());
    for (const Logged& level : Only(logged, "dmx")) {
      EXPECT_EQ(level.to, "10.44.1.255");
      EXPECT_LE(level.ms, polls.front().ms + 1300) << "levels went to nobody's node";
    }
    EXPECT_THAT(run.errors, HasSubstr("A node that never answers polls gets them with "
                                      "destination = its address, or with broadcast = yes"));
    EXPECT_THAT(run.errors, HasSubstr("the last levels did not reach Art-Net to Port-Address"));
  }
  testing::ArtNetNode silent(testing::ArtNetNamespace("a"), "0:0:1", "", "--silent");
  testing::ArtNetNode asking(testing::ArtNetNamespace("a"), "0:0:1");
  ASSERT_TRUE(silent.Ready() && asking.Ready());
  const HostRun run =
      Run("hold", {"75", "3000"},
          {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_UNIVERSE=0:0:1", "Q7341D_ARTNET_BROADCAST=yes"});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  for (const testing::ArtNetNode* node : {&silent, &asking}) {
    const std::vector<Logged> levels = Only(Parse(node->Lines()), "dmx");
    ASSERT_GE(levels.size(), 3u);
    for (std::size_t i = 1; i < levels.size(); ++i) {
      EXPECT_EQ(levels[i].numbers[1], levels[i - 1].numbers[1] % 255 + 1)
          << "a packet twice, or one missing, at " << i;
      EXPECT_EQ(levels[i].to, "10.44.1.255");
    }
  }
}

// A node that joins while the levels flow gets them at once, with the
// repeats of a change, then keep-alives.
TEST_F(StandInArtNet, ANodeThatJoinsGetsTheLevelsWithTheRepeatsOfAChange) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  testing::ArtNetNode watch(testing::ArtNetNamespace("b"), "0:0:9");
  ASSERT_TRUE(watch.Ready());
  // The host holds its level until the node has joined and had its repeats.
  const std::filesystem::path joined = m_folder / "joined";
  auto host = std::async(std::launch::async, [&] {
    return Run("hold", {"76", "1000"},
               {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_UNIVERSE=0:0:1",
                "Q7341_HOST_UNTIL=" + joined.string()});
  });
  const bool polled = watch.WaitFor(" poll", 30s);
  std::this_thread::sleep_for(2s);  // not a verdict: past the power-on broadcast
  std::optional<testing::ArtNetNode> node;
  if (polled) node.emplace(testing::ArtNetNamespace("a"), "0:0:1");
  const bool got = polled && node->WaitFor(" dmx ", 30s);
  // The change and its two repeats: then the host may stop.
  for (int i = 0; got && i < 500 && Only(Parse(node->Lines()), "dmx").size() < 3; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  std::ofstream(joined.string()) << "joined\n";
  const HostRun run = host.get();
  ASSERT_TRUE(got) << "the node that joined got nothing";
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const std::vector<Logged> levels = Only(Parse(node->Lines()), "dmx");
  ASSERT_GE(levels.size(), 3u);
  EXPECT_EQ(levels[0].to, "10.44.1.2");
  EXPECT_LT(levels[1].ms - levels[0].ms, 500) << "no repeat after the join";
  EXPECT_LT(levels[2].ms - levels[1].ms, 500) << "one repeat only after the join";
  EXPECT_EQ(levels[1].numbers[3], 76);
}

// An adapter named in the settings is every address it has: a second
// address on it (a 2.x.x.x Art-Net network beside the LAN's) is polled too.
TEST_F(StandInArtNet, AnAdapterByNameIsEveryAddressItHas) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  ASSERT_EQ(std::system("ip addr add 2.0.0.1/8 dev an0"), 0);
  ASSERT_EQ(std::system(
                ("ip -n " + testing::ArtNetNamespace("a") + " addr add 2.0.0.2/8 dev an1").c_str()),
            0);
  testing::ArtNetNode node(testing::ArtNetNamespace("a"), "0:0:1");
  ASSERT_TRUE(node.Ready());
  const HostRun run =
      Run("hold", {"77", "1500"}, {"Q7341D_OUTPUT=artnet", "Q7341D_ARTNET_INTERFACE=an0"});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  std::set<std::string> pollers;
  for (const Logged& poll : Only(Parse(node.Lines()), "poll")) pollers.insert(poll.from);
  EXPECT_EQ(pollers, (std::set<std::string>{"10.44.1.1", "2.0.0.1"})) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("an0 (10.44.1.1), an0 (2.0.0.1)"));
}

#if !defined(Q7341_SANITIZED)

// No output holds up another: with OLA's module three seconds slow to load
// (the fault shim's delay), Art-Net's first packet goes within a DMX frame
// of the first SetData, as it does without. Timed by the host's clock and
// the capture's stamps: the stand-in's own time.
TEST_F(StandInArtNet, AnOutputSlowToSetUpHoldsUpNoOther) {
  ASSERT_TRUE(testing::UseArtNetNetworks("nodes")) << "needs in_netns.sh";
  testing::ArtNetNode node(testing::ArtNetNamespace("a"), "0:0:1");
  ASSERT_TRUE(node.Ready());
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "OLA's module 3 s slow" : "OLA's module as it is");
    testing::SacnCapture capture("an0", "udp port 5568 or udp port 6454");
    ASSERT_TRUE(capture.Ready());
    std::vector<std::string> environment = {
        "Q7341D_OUTPUT=ola, artnet", "Q7341D_ARTNET_UNIVERSE=0:0:1", "Q7341_HOST_SET_AFTER=500"};
    if (slow) {
      environment.insert(environment.end(),
                         {testing::PreloadSetting(testing::BuildPath(Q7341_FAULT_SHIM)),
                          "Q7341_FAULT_CALL=dlopen", "Q7341_FAULT_MODE=delay=3000"});
    }
    const int level = slow ? 61 : 60;
    const HostRun run = Run("hold", {std::to_string(level), "1000"}, environment);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    capture.Stop();
    const long long set_at = SetAt(run.output, level);
    ASSERT_NE(set_at, 0) << run.output;
    const std::vector<std::string> sent =
        capture.Decode("artnet.header.opcode == 0x5000", {"frame.time_epoch"});
    ASSERT_FALSE(sent.empty() || sent.front().empty()) << "no ArtDmx: " << run.errors;
    const double took_ms = (std::stod(sent.front()) * 1e6 - static_cast<double>(set_at)) / 1000;
    std::printf("%s: SetData to Art-Net's first packet %.2f ms\n",
                slow ? "OLA's module 3 s slow" : "OLA's module as it is", took_ms);
    EXPECT_GE(took_ms, 0);
    EXPECT_LT(took_ms, 22.7) << "more than a DMX frame";
  }
}
#endif

}  // namespace
}  // namespace q7341
