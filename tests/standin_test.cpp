#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/output.h"
#include "build_paths.h"
#include "driver/driver_link.h"
#include "emulated_interface.h"
#include "q7341d.h"

#include "printers.h"
#include "test_drivers.h"

namespace q7341d {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// What the outputs of one interface were asked to do, in order.
struct OutputLog {
  std::vector<std::string> events;
  std::vector<std::vector<std::uint8_t>> frames;
  // Set by a test to make the next Start throw; it stays in force until the test clears it.
  bool fail_to_start = false;
};

// Holds the log by reference, so the log must outlive the output. The number in the event names
// tells successive outputs of one interface apart.
class RecordingOutput final : public Output {
 public:
  RecordingOutput(OutputLog& log, int number) : m_log(log), m_name(std::to_string(number)) {}
  void Start() override {
    // Thrown before the event is recorded, so a failed start leaves no trace in the log. EAGAIN is
    // the error std::thread reports when the system cannot create another thread.
    if (m_log.fail_to_start) throw std::system_error(EAGAIN, std::generic_category());
    m_log.events.push_back("start " + m_name);
  }
  void Update(std::span<const std::uint8_t> frame) override {
    // The span only views the caller's levels, so they are copied here; later changes to the
    // interface's frame cannot alter what was logged.
    m_log.frames.emplace_back(frame.begin(), frame.end());
  }
  void Stop() override { m_log.events.push_back("stop " + m_name); }
  void AbandonAfterFork() override { m_log.events.push_back("abandon " + m_name); }

 private:
  OutputLog& m_log;
  std::string m_name;
};

class EmulatedInterfaceTest : public ::testing::Test {
 protected:
  // Declared before the device, and so destroyed after it: an output the device still owns at the
  // end of a test can log safely into it.
  OutputLog output;
  int outputs_made = 0;
  // The count goes up before use, so the first output made is number 1 and its events read "start
  // 1", "stop 1".
  EmulatedInterface device{
      [this] { return std::make_unique<RecordingOutput>(output, ++outputs_made); }};
};

TEST_F(EmulatedInterfaceTest, StartsEmptyWithAllChannels) {
  EXPECT_FALSE(device.Started());
  EXPECT_EQ(device.ChannelCount(), 512);
  EXPECT_THAT(device.Frame(), SizeIs(512));
  EXPECT_THAT(device.Frame(), Each(0));
}

// Channels count from 1 and frame slots from 0: channel 2 lands in slot 1 and channel 512 in slot
// 511. Each accepted level sends one whole frame, not just the changed slot.
TEST_F(EmulatedInterfaceTest, SetsLevelsAndSendsTheFrame) {
  device.Start();
  device.SetData(2, 128);
  device.SetData(512, 255);
  ASSERT_THAT(output.frames, SizeIs(2));
  EXPECT_EQ(output.frames[0][1], 128);
  EXPECT_EQ(output.frames[1][511], 255);
  EXPECT_THAT(output.frames[1], SizeIs(512));
}

TEST_F(EmulatedInterfaceTest, IgnoresValuesOutsideTheirRanges) {
  device.Start();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Each pair has one bad value beside a good one, so a missing check on either side shows. Cut
  // down to a byte, level -1 would appear as 255 in the frame, while 256 would appear as 0 and be
  // caught only by the frame count.
  for (auto [channel, level] : std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1},
                                                                                  {513, 1},
                                                                                  {-1, 1},
                                                                                  {kMin, 1},
                                                                                  {kMax, 1},
                                                                                  {1, -1},
                                                                                  {1, 256},
                                                                                  {1, kMin},
                                                                                  {1, kMax}}) {
    device.SetData(channel, level);
  }
  EXPECT_THAT(output.frames, IsEmpty());
  EXPECT_THAT(device.Frame(), Each(0));
}

// An accepted count changes the frame's length, but goes out by itself only once a level has been
// sent in the session. A refused count changes neither the length nor the number of frames.
TEST_F(EmulatedInterfaceTest, ChannelCountShapesTheFrameAndOutOfRangeCountsAreIgnored) {
  device.Start();
  device.SetChannelCount(12);
  EXPECT_THAT(output.frames, IsEmpty()) << "nothing goes out before the first level";
  device.SetData(1, 10);
  ASSERT_THAT(output.frames, SizeIs(1));
  EXPECT_THAT(output.frames[0], SizeIs(12));
  struct Case {
    std::int32_t count;
    std::size_t slots;  // the frame's length afterwards
  };
  // The order matters, as each case starts from the length the one before left: five refusals stay
  // at 12, then 1 shrinks the frame and 512 restores it.
  const Case cases[] = {
      {0, 12},
      {-1, 12},
      {std::numeric_limits<std::int32_t>::min(), 12},
      {513, 12},
      {std::numeric_limits<std::int32_t>::max(), 12},
      {1, 1},
      {512, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::size_t frames = output.frames.size();
    // Worked out before the call, since a taken count appends a frame and moves back(). It relies
    // on each valid count in the table differing from the current length, as 1 differs from 12 and
    // 512 from 1.
    const bool taken = c.slots != output.frames.back().size();
    device.SetChannelCount(c.count);
    EXPECT_EQ(device.ChannelCount(), static_cast<std::int32_t>(c.slots));
    EXPECT_EQ(output.frames.size(), frames + (taken ? 1 : 0))
        << "a frame goes out only when the count was taken";
    EXPECT_THAT(output.frames.back(), SizeIs(c.slots));
  }
}

TEST_F(EmulatedInterfaceTest, IgnoresCallsWhileStopped) {
  device.SetData(1, 200);
  device.SetChannelCount(3);
  device.Start();
  device.SetData(2, 20);
  device.Stop();
  device.SetData(3, 30);
  device.SetChannelCount(5);
  device.Stop();
  EXPECT_THAT(output.events, ElementsAre("start 1", "stop 1"));
  ASSERT_THAT(output.frames, SizeIs(1));
  EXPECT_EQ(device.ChannelCount(), 512);
  // Stop leaves the last levels readable: the 20 set while running is still there, and neither the
  // 200 from before the start nor the 30 from after the stop got in. The second Stop likewise adds
  // no event.
  EXPECT_THAT(device.Frame().first(3), ElementsAre(0, 20, 0));
}

TEST_F(EmulatedInterfaceTest, EveryStartIsAFreshSession) {
  device.Start();
  device.SetChannelCount(4);
  device.SetData(1, 99);
  device.Stop();
  device.Start();
  EXPECT_EQ(device.ChannelCount(), 512);
  EXPECT_THAT(device.Frame(), Each(0));
  // The one frame is the first session's; starting again resets the count and the levels without
  // sending the blank frame.
  EXPECT_THAT(output.frames, SizeIs(1)) << "nothing is sent before a new level";
}

// The exception reaches the caller, and the interface must be left as if Start had not been
// called: levels are ignored, and a later Start on the same object works.
TEST_F(EmulatedInterfaceTest, AnOutputThatCannotStartLeavesItStopped) {
  output.fail_to_start = true;
  EXPECT_THROW(device.Start(), std::system_error);
  EXPECT_FALSE(device.Started());
  device.SetData(1, 10);
  EXPECT_THAT(output.frames, IsEmpty());

  output.fail_to_start = false;
  device.Start();
  EXPECT_TRUE(device.Started());
  device.SetData(1, 10);
  EXPECT_THAT(output.frames, SizeIs(1));
}

// After a fork the child has only the thread that called fork, so joining a thread of the parent's
// output there could not end. The interface abandons that output and, when told to go on, starts a
// new one with the channel count and levels it already had.
TEST_F(EmulatedInterfaceTest, AfterForkTheParentsOutputIsLeftAloneAndTheLevelsGoOn) {
  device.Start();
  device.SetChannelCount(3);
  device.SetData(2, 77);
  device.AfterFork(true);
  EXPECT_THAT(output.events, ElementsAre("start 1", "abandon 1", "start 2"))
      << "the parent's output is never stopped or joined";
  // One frame comes from SetData and one from AfterFork. SetChannelCount(3) sent none, as no level
  // had been set yet.
  ASSERT_THAT(output.frames, SizeIs(2));
  EXPECT_THAT(output.frames[1], ElementsAre(0, 77, 0)) << "the fresh output gets the frame";
  device.SetData(3, 5);
  EXPECT_THAT(output.frames.back(), ElementsAre(0, 77, 5));

  device.AfterFork(false);  // a child that ends without a call
  EXPECT_FALSE(device.Started());
  EXPECT_EQ(output.events.back(), "abandon 2");
}

// Without a running output there is nothing to abandon, and asking to go on must not start an
// interface that the host had not started.
TEST_F(EmulatedInterfaceTest, AfterForkAStoppedInterfaceStaysStopped) {
  device.AfterFork(true);
  EXPECT_FALSE(device.Started());
  EXPECT_THAT(output.events, IsEmpty());
}

TEST(StandInLibrary, ExportsTheFourEntriesAndSurvivesAnyArguments) {
#if defined(Q7341D_WITH_OLA)
  // Keep the output away from any OLA that may run on this machine.
  setenv("Q7341D_OLA_PORT", "9", 1);
#endif
  q7341::DriverLink link(q7341::testing::DriverFile("q7341d"));
  std::vector<q7341::DriverFailure> failures;
  link.SetFailureHandler([&](const q7341::DriverFailure& f) { failures.push_back(f); });
  link.SetData(1, 1);  // before start: ignored
  link.StartDevice();
  // Each value serves as channel, level and count in turn, so the calls mix valid and invalid
  // ones: 1 and 255 fit everywhere, 0 only as a level, 256 and 512 only as a channel or count.
  for (std::int32_t value : {std::numeric_limits<std::int32_t>::min(), -1, 0, 1, 255, 256, 512, 513,
                             std::numeric_limits<std::int32_t>::max()}) {
    link.SetData(value, value);
    link.SetChannelCount(value);
  }
  link.StopDevice();
  link.SetData(1, 1);  // after stop: ignored
  EXPECT_THAT(failures, IsEmpty());
}

// The stand-in's own entry tells where the levels go, from any thread at
// any time: before the start, while other entries run, and after the stop.
// Sets (or, with null, unsets) a variable of this process.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

TEST(StandInLibrary, DescribesItsOutputsAtAnyTimeFromAnyThread) {
  SetVariable("Q7341D_OUTPUT", "sacn");
  SetVariable("Q7341D_SACN_DESTINATION", "127.0.0.1");
  q7341::DriverLink link(q7341::testing::DriverFile("q7341d"));
  link.SetData(1, 1);  // loads it; before the start, ignored
  std::optional<std::string> text = link.DescribeOutputs();
  ASSERT_TRUE(text.has_value()) << "the stand-in has the entry";
  // Not started yet in this process, or stopped since (the tests of one
  // program share its one library on Windows).
  EXPECT_THAT(*text, ::testing::StartsWith("q7341d status 2\nidle\t"));

  std::atomic<bool> done = false;
  std::atomic<int> described = 0;
  std::thread other([&] {
    q7341::DriverLink reader(q7341::testing::DriverFile("q7341d"));
    reader.SetData(1, 1);
    while (!done) {
      if (reader.DescribeOutputs()) ++described;
    }
  });
  link.StartDevice();
  link.SetData(1, 200);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    text = link.DescribeOutputs();
  } while ((text->find("ok\tsACN: sending to 127.0.0.1\tsACN: sending\n") == std::string::npos ||
            text->find(" packets a second") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_THAT(*text, ::testing::HasSubstr("ok\tsACN: sending to 127.0.0.1\tsACN: sending\n"))
      << *text;
  // Only what left: a row for the receiver, with its packets.
  EXPECT_THAT(*text, ::testing::HasSubstr("127.0.0.1, universe 1: sending; "));
  EXPECT_THAT(*text, ::testing::HasSubstr(" packets a second, "));
  EXPECT_THAT(*text,
              ::testing::HasSubstr("sACN destination 127.0.0.1 (from Q7341D_SACN_DESTINATION)"));
  // The other thread has described it while it streamed: a busy machine may
  // run it only now.
  while (described == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  link.StopDevice();
  done = true;
  other.join();
  EXPECT_GT(described.load(), 0);
  text = link.DescribeOutputs();
  EXPECT_THAT(*text, ::testing::HasSubstr("idle\tsACN: sending to 127.0.0.1\t"));
  EXPECT_THAT(*text, ::testing::HasSubstr("The interface is stopped"));
  SetVariable("Q7341D_OUTPUT", nullptr);
  SetVariable("Q7341D_SACN_DESTINATION", nullptr);
}

// A buffer too small gets the text cut at a character's end, always ended
// by a zero, and the whole length.
TEST(StandInLibrary, ADescriptionCutShortIsStillWholeCharacters) {
  const q7341::LibraryLoader& loader = q7341::SystemLoader();
  q7341::LoadError error;
  q7341::LibraryLoader::Handle library = loader.Open(q7341::testing::DriverFile("q7341d"), error);
  ASSERT_NE(library, nullptr) << error.reason;
  std::string find_error;
  auto* entry = reinterpret_cast<std::int32_t(Q7341D_CALL*)(char*, std::int32_t)>(
      loader.Find(library, "DescribeOutputs", find_error));
  ASSERT_NE(entry, nullptr) << find_error;
  const std::int32_t whole = entry(nullptr, 0);
  ASSERT_GT(whole, 20);
  std::string full(static_cast<std::size_t>(whole) + 1, 'x');
  EXPECT_EQ(entry(full.data(), static_cast<std::int32_t>(full.size())), whole);
  full.resize(static_cast<std::size_t>(whole));
  for (std::int32_t size = 1; size < 12; ++size) {
    std::string cut(static_cast<std::size_t>(size), 'x');
    EXPECT_EQ(entry(cut.data(), size), whole);
    const std::string read(cut.c_str());
    EXPECT_EQ(read, full.substr(0, read.size())) << size;
    EXPECT_LT(read.size(), static_cast<std::size_t>(size));
  }
}

#if defined(Q7341D_WITH_OLA)
TEST(StandInLibrary, WithoutItsOlaModuleItSaysSoOnceAndGoesOn) {
  // A copy of the library in a folder of its own, without the OLA module.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("q7341d-alone-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path library = folder / "libq7341d.so";
  std::filesystem::copy_file(::q7341::testing::BuildPath(Q7341_STANDIN_PATH), library,
                             std::filesystem::copy_options::overwrite_existing);

  q7341::DriverLink link(library.string());
  std::vector<q7341::DriverFailure> failures;
  link.SetFailureHandler([&](const q7341::DriverFailure& f) { failures.push_back(f); });
  ::testing::internal::CaptureStderr();
  link.StartDevice();
  link.SetData(1, 255);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  link.SetData(2, 255);
  link.StopDevice();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  std::filesystem::remove_all(folder);

  EXPECT_THAT(failures, IsEmpty());
  // Said once (beside it, at most the line that names the settings taken).
  std::size_t said = 0;
  for (std::size_t at = errors.find("no output to OLA"); at != std::string::npos;
       at = errors.find("no output to OLA", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << errors;
  EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
}
#endif

}  // namespace
}  // namespace q7341d
