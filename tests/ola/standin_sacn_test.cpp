// The Linux stand-in sending sACN itself, as its settings ask, to olad's
// E1.31 input on a network of the test's own namespace: whatever program
// loads it is a source of its own, the same one on every run, and one that
// is taken at once when it starts again after a crash.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "build_paths.h"
#include "ola_harness.h"

namespace q7341 {
namespace {

using namespace std::chrono_literals;
using testing::HostOptions;
using testing::HostRun;
using testing::HostStderr;
using testing::PrivateOlad;
using testing::SeenFrame;
using testing::UniverseWatcher;

auto Slot1Is(std::uint8_t level) {
  return [=](const SeenFrame& frame) { return !frame.slots.empty() && frame.slots[0] == level; };
}

class StandInSacn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::UseALocalSacnNetwork()) << "needs in_netns.sh";
  }

  StandInSacn() {
    m_folder =
        std::filesystem::path(::testing::TempDir()) / ("q7341-sacn-" + std::to_string(getpid()));
    std::filesystem::create_directories(m_folder / "config" / "q7341d");
    std::filesystem::create_directories(m_folder / "state");
  }
  ~StandInSacn() override { std::filesystem::remove_all(m_folder); }

  // A host run with the test's own settings and state folders.
  HostRun Run(const std::string& program, const std::string& mode, std::vector<std::string> args,
              std::vector<std::string> environment = {"Q7341D_OUTPUT=sacn"}) {
    environment.push_back("XDG_CONFIG_HOME=" + (m_folder / "config").string());
    environment.push_back("XDG_STATE_HOME=" + (m_folder / "state").string());
    return testing::RunHost(program, mode,
                            HostOptions{.args = std::move(args),
                                        .environment = std::move(environment),
                                        .errors_to = HostStderr::kCaptured});
  }

  void WriteSettings(const std::string& text) {
    std::ofstream(m_folder / "config" / "q7341d" / "q7341d.ini") << text;
  }

 private:
  std::filesystem::path m_folder;
};

TEST_F(StandInSacn, SendsSacnInsteadOfOlaWhenTheSettingsFileOrTheVariableSaySo) {
  PrivateOlad olad({.sacn = true});
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> environment;
    std::uint8_t level;
  };
  const Case cases[] = {
      {"output = sacn in the user's file",
       "output = sacn ; not OLA\n[sACN]\npriority = 150\n",
       {},
       71},
      {"Q7341D_OUTPUT=sacn", "", {"Q7341D_OUTPUT=sacn", "Q7341D_SACN_PRIORITY=150"}, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.file);
    const HostRun run = Run(testing::BuildPath(Q7341_STANDIN_HOST), "session",
                            {"300", std::to_string(c.level)}, c.environment);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(watcher.WaitFor(Slot1Is(c.level), 3s)) << "olad never had the level";
    EXPECT_THAT(run.output, ::testing::Not(::testing::HasSubstr("OLA module loaded")));
    EXPECT_THAT(run.errors,
                ::testing::HasSubstr("q7341d: sending sACN to 239.255.0.1:5568, universe 1, "
                                     "priority 150 on sacn0 (10.31.0.1)"));
  }
}

// The CID and slot 1 of each data packet in a capture.
std::vector<std::pair<std::string, int>> SourcesAndLevels(const testing::SacnCapture& capture) {
  std::vector<std::pair<std::string, int>> packets;
  for (const std::string& payload : capture.Decode("acn.dmx.universe", {"udp.payload"})) {
    if (payload.size() < 2 * 127) continue;
    packets.emplace_back(payload.substr(2 * 22, 32),
                         std::stoi(payload.substr(2 * 126, 2), nullptr, 16));
  }
  return packets;
}

TEST_F(StandInSacn, EachProgramAndEachRunningCopyIsASourceOfItsOwnTheSameOnEveryRun) {
  testing::SacnCapture capture("sacn0");
  ASSERT_TRUE(capture.Ready());
  EXPECT_EQ(Run(testing::BuildPath(Q7341_STANDIN_HOST), "hold", {"5", "200"}).status, 0);
  // Two copies of one program, and another program, at once.
  auto first = std::async(std::launch::async, [&] {
    return Run(testing::BuildPath(Q7341_STANDIN_HOST), "hold", {"10", "1500"});
  });
  std::this_thread::sleep_for(300ms);
  auto second = std::async(std::launch::async, [&] {
    return Run(testing::BuildPath(Q7341_STANDIN_HOST), "hold", {"20", "1000"});
  });
  auto other = std::async(std::launch::async, [&] {
    return Run(testing::BuildPath(Q7341_STANDIN_OLA_HOST), "hold", {"30", "1000"});
  });
  EXPECT_EQ(first.get().status, 0);
  EXPECT_EQ(second.get().status, 0);
  EXPECT_EQ(other.get().status, 0);
  EXPECT_EQ(Run(testing::BuildPath(Q7341_STANDIN_HOST), "hold", {"40", "200"}).status, 0);
  capture.Stop();

  std::map<int, std::string> source;  // by level
  for (const auto& [cid, level] : SourcesAndLevels(capture)) {
    const auto [at, added] = source.emplace(level, cid);
    EXPECT_EQ(at->second, cid) << "level " << level << " came from two sources";
  }
  ASSERT_EQ(source.size(), 5u) << "every run's level was captured";
  EXPECT_EQ(source[10], source[5]) << "the same program, run again: the same source";
  EXPECT_EQ(source[40], source[5]) << "and again, after other copies ran";
  EXPECT_NE(source[20], source[10]) << "a second copy running at once: a source of its own";
  EXPECT_NE(source[30], source[10]) << "another program: a source of its own";
  EXPECT_NE(source[30], source[20]);
}

// A crash leaves no terminated packets; the next run of the program is the
// same source, and its first packets are past every sequence number the
// dead run sent, so olad takes them at once instead of dropping them as old.
// (The dead run's short drag leaves it a dozen packets along: a run that
// began at 0 again would be dropped for seconds.)
TEST_F(StandInSacn, ARunStartedAtOnceAfterACrashIsTakenAtOnce) {
  PrivateOlad olad({.sacn = true});
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  const HostRun crashed = Run(testing::BuildPath(Q7341_STANDIN_HOST), "crash-at", {"50", "300"});
  EXPECT_EQ(crashed.status, 128 + SIGKILL) << crashed.output << crashed.errors;
  ASSERT_TRUE(watcher.WaitFor(Slot1Is(50), 3s)) << "the run before the crash";
  const auto restarted_at = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(testing::BuildPath(Q7341_STANDIN_HOST), "hold", {"60", "1500"}).status, 0);
  ASSERT_TRUE(watcher.WaitFor(Slot1Is(60), 3s)) << "the restarted run's level never came";
  for (const SeenFrame& frame : watcher.Frames()) {
    if (!Slot1Is(60)(frame)) continue;
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(frame.at - restarted_at);
    std::printf("the restarted run's level in OLA %lld ms after it started\n",
                static_cast<long long>(after.count()));
    EXPECT_LT(after, 1s) << "olad dropped the new run's packets as old ones";
    break;
  }
}

}  // namespace
}  // namespace q7341
