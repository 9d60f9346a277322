// The stand-in driver library, loaded by name like the real driver, against
// a real olad that each test starts and stops itself. Runs in a network
// namespace with only loopback (see in_netns.sh).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "build_paths.h"
#include "driver/driver_link.h"
#include "ola_harness.h"
#include "printers.h"

namespace q7341 {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using testing::PrivateOlad;
using testing::SeenFrame;
using testing::SlotIs;
using testing::UniverseWatcher;
using Clock = std::chrono::steady_clock;

class OlaOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link.SetFailureHandler([this](const DriverFailure& f) { failures.push_back(f); });
  }
  void TearDown() override {
    link.StopDevice();
    EXPECT_THAT(failures, IsEmpty());
  }

  // The stand-in, found by its bare name through the test's RUNPATH.
  DriverLink link{"libq7341d.so"};
  std::vector<DriverFailure> failures;
};

TEST_F(OlaOutputTest, LevelsReachTheUniverse) {
  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  link.StartDevice();
  link.SetData(2, 128);
  EXPECT_TRUE(watcher.WaitFor(SlotIs(2, 128), 2s));
  link.SetData(512, 255);
  EXPECT_TRUE(watcher.WaitFor(SlotIs(512, 255), 2s));
}

TEST_F(OlaOutputTest, ChannelCountSetsTheFrameLength) {
  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  link.StartDevice();
  link.SetChannelCount(12);
  link.SetData(12, 99);
  EXPECT_TRUE(watcher.WaitFor(
      [](const SeenFrame& f) { return f.slots.size() == 12 && f.slots[11] == 99; }, 2s));
}

TEST_F(OlaOutputTest, NothingBeforeTheFirstLevelThenFramesKeepComing) {
  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  link.StartDevice();
  link.SetChannelCount(12);
  std::this_thread::sleep_for(1500ms);
  EXPECT_THAT(watcher.Frames(), IsEmpty()) << "a universe of zeros was sent";

  link.SetData(1, 10);
  ASSERT_TRUE(watcher.WaitFor(SlotIs(1, 10), 2s));
  const auto since = Clock::now();
  std::this_thread::sleep_for(3s);
  // An idle interface keeps sending: no second of silence.
  std::vector<Clock::time_point> times = {since};
  for (const SeenFrame& frame : watcher.Frames()) {
    if (frame.at > since) times.push_back(frame.at);
  }
  times.push_back(Clock::now());
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_LT(times[i] - times[i - 1], 1s) << "silence before frame " << i;
  }
}

TEST_F(OlaOutputTest, SurvivesTheDaemonDyingAndResendsWhenItIsBack) {
  auto olad = std::make_unique<PrivateOlad>();
  link.StartDevice();
  link.SetData(3, 33);
  {
    UniverseWatcher watcher;
    ASSERT_TRUE(watcher.Ready());
    ASSERT_TRUE(watcher.WaitFor(SlotIs(3, 33), 2s));
  }
  olad->Kill();
  // The host goes on calling while nothing answers.
  for (int level = 0; level < 50; ++level) link.SetData(4, level);
  std::this_thread::sleep_for(1500ms);
  link.SetData(3, 44);

  olad = std::make_unique<PrivateOlad>();
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  // The current frame arrives again, unprompted, once the output reconnects.
  EXPECT_TRUE(watcher.WaitFor(
      [](const SeenFrame& f) {
        return f.slots.size() >= 4 && f.slots[2] == 44 && f.slots[3] == 49;
      },
      3s));
}

TEST(OlaOutputThroughALink, TheStandInFindsItsModuleBesideItsRealFile) {
  // As alternatives-style installs and symlinked driver folders load it.
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "q7341d-linked";
  std::filesystem::create_directories(folder);
  const std::filesystem::path link_path = folder / "libq7341d.so";
  std::filesystem::remove(link_path);
  std::filesystem::create_symlink(testing::BuildPath(Q7341_STANDIN_PATH), link_path);

  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  testing::StderrLines messages;
  DriverLink link(link_path.string());
  std::vector<DriverFailure> failures;
  link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
  link.StartDevice();
  link.SetData(5, 55);
  EXPECT_TRUE(watcher.WaitFor(SlotIs(5, 55), 3s));
  link.StopDevice();
  std::filesystem::remove_all(folder);
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_EQ(messages.Count("no output to OLA"), 0);
}

TEST_F(OlaOutputTest, WithoutADaemonEveryCallReturnsAndNothingBreaks) {
  link.StartDevice();
  for (int i = 0; i < 1000; ++i) {
    link.SetData(1 + i % 512, i % 256);
    link.SetChannelCount(1 + i % 512);
  }
  link.StopDevice();
  link.StartDevice();
  link.SetData(1, 1);
  SUCCEED() << "the host lived through a run without OLA";
}

}  // namespace
}  // namespace q7341
