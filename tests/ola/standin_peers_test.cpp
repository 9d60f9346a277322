// The stand-in's output against daemons that stall and peers that are not
// OLA, each followed by a real olad that must then get the newest level.
// Runs in a network namespace with only loopback (see in_netns.sh).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <sys/wait.h>

#include "build_paths.h"
#include "driver/driver_link.h"
#include "ola_harness.h"

namespace q7341 {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::PrivateOlad;
using testing::SeenFrame;
using testing::SlotIs;
using testing::StderrLines;
using testing::UniverseWatcher;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

Milliseconds TimeOf(const std::function<void()>& call) {
  const auto begin = Clock::now();
  call();
  return Clock::now() - begin;
}

// When the first frame satisfying `match` was seen, if it was.
template <typename Match>
std::optional<Clock::time_point> FirstSeen(const UniverseWatcher& watcher, Match match) {
  for (const SeenFrame& frame : watcher.Frames()) {
    if (match(frame)) return frame.at;
  }
  return std::nullopt;
}

// A call that waited on the network would take a second or more.
constexpr Milliseconds kNoWait = 250ms;

class StandInPeerTest : public ::testing::Test {
 protected:
  void TearDown() override { link.StopDevice(); }

  // Calls SetData(channel, ...) once a millisecond for `how_long`, as a
  // fader drag does, and on while `more()` asks for it (at most a minute),
  // ending on `last`; the slowest call.
  Milliseconds Stream(
      std::int32_t channel, Clock::duration how_long, std::int32_t last,
      const std::function<bool()>& more = [] { return false; }) {
    Milliseconds slowest{0};
    const auto start = Clock::now();
    for (std::int32_t level = 0;
         Clock::now() - start < how_long || (more() && Clock::now() - start < 1min);
         level = (level + 1) % 100) {
      slowest = std::max(slowest, TimeOf([&] { link.SetData(channel, level); }));
      std::this_thread::sleep_for(1ms);
    }
    slowest = std::max(slowest, TimeOf([&] { link.SetData(channel, last); }));
    return slowest;
  }

  // After a stall, the newest level reaches the universe within a second of
  // olad reading again: from its first answer to the watcher, not from the
  // signal that lets it go on, which a busy machine may act on late.
  void ExpectNewestWithinASecond(const UniverseWatcher& watcher, std::size_t channel,
                                 std::uint8_t level, Clock::time_point resumed,
                                 const PrivateOlad& olad) {
    EXPECT_TRUE(watcher.WaitFor(SlotIs(channel, level), 5s)) << "the newest level never came";
    const auto seen = FirstSeen(watcher, SlotIs(channel, level));
    const auto reading = watcher.AnsweredSince(resumed);
    ASSERT_TRUE(reading) << "olad never answered again";
    if (seen) {
      const Milliseconds delay = *seen - *reading;
      std::printf("olad answered %.0f ms after it was let go on; the newest level %.0f ms later\n",
                  Milliseconds(*reading - resumed).count(), delay.count());
      EXPECT_LT(delay, 1s) << "olad's log ends: " << olad.LogTail();
    }
  }

  StderrLines messages;  // first: it must outlive the stand-in's output
  DriverLink link{"libq7341d.so"};
};

TEST_F(StandInPeerTest, AStalledDaemonGetsTheNewestLevelWithinASecondOfReadingAgain) {
  ASSERT_TRUE(testing::UseSmallTcpBuffers());
  PrivateOlad olad;
  // Polling: olad drops a registered client that a burst after a stall
  // overwhelms, and the test would see nothing.
  UniverseWatcher watcher(1, UniverseWatcher::Mode::kPolling);
  ASSERT_TRUE(watcher.Ready());
  link.StartDevice();
  link.SetData(1, 1);
  ASSERT_TRUE(watcher.WaitFor(SlotIs(1, 1), 2s));

  // Two stalls in a row, each until the stand-in has found olad not
  // reading: every buffer on the way has to fill first, which a busy machine
  // that streams less takes longer to do.
  for (const std::uint8_t last : {std::uint8_t{177}, std::uint8_t{178}}) {
    olad.Pause();
    const int stalls = last - 176;
    const Milliseconds slowest = Stream(1, 6s, last, [&] {
      return messages.Count("is not reading; levels are kept and resent when it does") < stalls;
    });
    std::printf("slowest SetData during the stall: %.3f ms\n", slowest.count());
    EXPECT_LT(slowest, kNoWait);
    const auto resumed = Clock::now();
    olad.Resume();
    ExpectNewestWithinASecond(watcher, 1, last, resumed, olad);
    EXPECT_TRUE(messages.WaitFor("is reading again", 3s, last - 176));
  }
  EXPECT_EQ(messages.Count("is not reading; levels are kept and resent when it does"), 2);

  // And it goes on streaming as before.
  link.SetData(2, 99);
  EXPECT_TRUE(watcher.WaitFor(SlotIs(2, 99), 1s));
}

TEST_F(StandInPeerTest, StopAndExitAreImmediateDuringAStall) {
  ASSERT_TRUE(testing::UseSmallTcpBuffers());
  PrivateOlad olad;
  link.StartDevice();
  link.SetData(1, 5);
  olad.Pause();
  Stream(1, 2s, 6);
  const Milliseconds stop = TimeOf([&] { link.StopDevice(); });
  std::printf("StopDevice during a stall: %.3f ms\n", stop.count());
  EXPECT_LT(stop, kNoWait);
  olad.Resume();
}

TEST_F(StandInPeerTest, AStallWhileConnectingEndsWithTheLevelDelivered) {
  PrivateOlad olad;
  olad.Pause();  // the kernel accepts the connection; olad says nothing
  link.StartDevice();
  link.SetData(1, 61);
  std::this_thread::sleep_for(2s);
  const auto resumed = Clock::now();
  olad.Resume();
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  // The watcher registers after olad goes on, so a keep-alive may be the
  // first frame it can see.
  EXPECT_TRUE(watcher.WaitFor(SlotIs(1, 61), 3s));
  if (const auto seen = FirstSeen(watcher, SlotIs(1, 61))) {
    std::printf("level seen %.0f ms after olad read again\n",
                Milliseconds(*seen - resumed).count());
  }
  EXPECT_EQ(messages.Count("does not answer like OLA"), 0);
}

TEST_F(StandInPeerTest, ABareListenerThatNeverReadsIsReportedOnceAndNeverBlocks) {
  ASSERT_TRUE(testing::UseSmallTcpBuffers());
  {
    FakePeer peer(FakePeer::Kind::kNeverReads);
    link.StartDevice();
    const Milliseconds slowest = Stream(1, 5s, 71);
    std::printf("slowest SetData against a peer that never reads: %.3f ms\n", slowest.count());
    EXPECT_LT(slowest, kNoWait);
    EXPECT_EQ(messages.Count("is not reading"), 1);
    EXPECT_EQ(messages.Count("connected to"), 0) << "it never answered like OLA";
  }
  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  EXPECT_TRUE(watcher.WaitFor(SlotIs(1, 71), 5s));
  EXPECT_EQ(messages.Count("is not reading"), 1);
}

TEST_F(StandInPeerTest, ANeverAcceptingPeerHoldsUpNothing) {
  std::optional<FakePeer> peer(std::in_place, FakePeer::Kind::kNeverAccepts);
  link.StartDevice();
  link.SetData(1, 10);
  ASSERT_TRUE(messages.WaitFor("cannot reach", 3s));
  EXPECT_THAT(messages.Lines(), ::testing::Contains(::testing::HasSubstr("no answer within")));
  // The next attempt is under way by now.
  std::this_thread::sleep_for(1500ms);
  const Milliseconds stop = TimeOf([&] { link.StopDevice(); });
  std::printf("StopDevice while connecting to a peer that never accepts: %.3f ms\n", stop.count());
  EXPECT_LT(stop, kNoWait);

  link.StartDevice();
  link.SetData(1, 20);
  std::this_thread::sleep_for(1500ms);
  peer.reset();
  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  EXPECT_TRUE(watcher.WaitFor(SlotIs(1, 20), 4s));
  EXPECT_EQ(messages.Count("cannot reach"), 1) << "the second session's is no news";
  EXPECT_TRUE(messages.WaitFor("connected to", 1s));
}

TEST_F(StandInPeerTest, APeerThatWritesThenResetsIsLeftForOla) {
  {
    FakePeer peer(FakePeer::Kind::kWritesThenResets);
    link.StartDevice();
    link.SetData(1, 30);
    EXPECT_TRUE(messages.WaitFor("does not answer like OLA; is this OLA's RPC port, 9010?", 3s));
    std::this_thread::sleep_for(1500ms);
  }
  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  EXPECT_TRUE(watcher.WaitFor(SlotIs(1, 30), 6s));
  EXPECT_EQ(messages.Count("does not answer like OLA"), 1);
  EXPECT_TRUE(messages.WaitFor("connected to", 1s));
}

TEST_F(StandInPeerTest, APeerThatClosesAtOnceGetsOneLineAndFewerAndFewerTries) {
  int tries = 0;
  {
    FakePeer peer(FakePeer::Kind::kClosesAtOnce);
    link.StartDevice();
    link.SetData(1, 40);
    std::this_thread::sleep_for(4s);
    tries = peer.Accepted();
  }
  // Tried at 0, 1 and 3 s, and perhaps looked at once before the first
  // level (does OLA answer?): once a second would have made six.
  std::printf("connections to a peer that closes at once, in 4 s: %d\n", tries);
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 4);
  EXPECT_EQ(messages.Count("does not answer like OLA"), 1);
  EXPECT_EQ(messages.Count("connected to"), 0);

  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  EXPECT_TRUE(watcher.WaitFor(SlotIs(1, 40), 6s));
  EXPECT_EQ(messages.Count("does not answer like OLA"), 1);
}

}  // namespace
}  // namespace q7341

namespace q7341 {
namespace {

// The child of a fork has a stand-in of its own: its level reaches the
// universe, and it ends cleanly with or without StopDevice; so does a
// child that carries on after its parent has gone.
TEST(StandInFork, TheChildsLevelsReachTheUniverseAndItEndsCleanly) {
  for (const char* mode : {"fork", "fork-stop", "daemonise"}) {
    SCOPED_TRACE(mode);
    PrivateOlad olad;  // also makes this process the reaper of orphans
    UniverseWatcher watcher;
    ASSERT_TRUE(watcher.Ready());
    const testing::HostRun run =
        testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), mode, testing::HostOptions{});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(watcher.WaitFor(SlotIs(1, 200), 3s)) << "the parent's level";
    EXPECT_TRUE(watcher.WaitFor(SlotIs(2, 22), 3s)) << "the child's level";
    int child = 0;
    if (std::sscanf(run.output.c_str(), "child %d", &child) == 1 &&
        std::string(mode) == "daemonise") {
      // The orphan came to this process; it has ended by now (it held the
      // host's output open until then).
      int status = -1;
      EXPECT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
}

}  // namespace
}  // namespace q7341

namespace q7341 {
namespace {

// A technician's set-up mistakes in OLA get one line each, with the fix,
// and one more when they are put right. Levels stream all the while.
TEST_F(StandInPeerTest, UniverseChecksSayWhatIsWrongAndWhenItIsRight) {
  PrivateOlad olad({.patched = false});

  setenv("Q7341D_OLA_UNIVERSE", "3", 1);
  link.StartDevice();
  link.SetData(1, 4);
  EXPECT_TRUE(messages.WaitFor(
      "OLA has no universe 3: add it in OLA's web page (http://localhost:9090) or with ola_patch, "
      "and patch an output to it",
      3s));
  link.StopDevice();
  unsetenv("Q7341D_OLA_UNIVERSE");

  link.StartDevice();
  link.SetData(1, 5);
  EXPECT_TRUE(messages.WaitFor("OLA has no universe 1", 3s));
  // A client registered on a universe makes it exist, with no port.
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  EXPECT_TRUE(messages.WaitFor("OLA's universe 1 has no output port: patch one to it", 3s));
  ASSERT_TRUE(watcher.PatchDummyOutput(1));
  EXPECT_TRUE(messages.WaitFor("OLA's universe 1 has an output port now; levels reach it", 3s));
  EXPECT_TRUE(watcher.WaitFor(SlotIs(1, 5), 2s));

  EXPECT_EQ(messages.Count("OLA has no universe 1"), 1);
  EXPECT_EQ(messages.Count("has no output port"), 1);
  EXPECT_EQ(messages.Count("has an output port now"), 1);
}

TEST_F(StandInPeerTest, TheLevelsGoWithTheSourcePriorityThatIsSet) {
  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  for (const auto& [setting, priority] :
       {std::pair<const char*, int>{nullptr, 100}, std::pair<const char*, int>{"150", 150}}) {
    SCOPED_TRACE(setting ? setting : "unset: OLA's default");
    if (setting != nullptr) setenv("Q7341D_OLA_PRIORITY", setting, 1);
    link.StartDevice();
    const auto level = static_cast<std::uint8_t>(priority / 10);
    link.SetData(1, level);
    EXPECT_TRUE(watcher.WaitFor(
        [&](const SeenFrame& f) { return SlotIs(1, level)(f) && f.priority == priority; }, 3s));
    link.StopDevice();
  }
  unsetenv("Q7341D_OLA_PRIORITY");
}

}  // namespace
}  // namespace q7341
