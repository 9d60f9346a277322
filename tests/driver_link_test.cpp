#include "driver/driver_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "printers.h"
#include "recorded_calls.h"
#include "test_drivers.h"

namespace q7341 {
namespace {

using testing::ClearRecordedCalls;
using testing::DriverFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::RecordedCalls;
using ::testing::SizeIs;

// Counts what the link asks of the platform loader.
class CountingLoader final : public LibraryLoader {
 public:
  Handle Open(const std::string& name, std::string& error) const override {
    ++opens;
    return SystemLoader().Open(name, error);
  }
  Address Find(Handle library, const char* entry, std::string& error) const override {
    ++finds[entry];
    return SystemLoader().Find(library, entry, error);
  }
  mutable int opens = 0;
  mutable std::map<std::string, int> finds;
};

class DriverLinkTest : public ::testing::Test {
 protected:
  void Watch(DriverLink& link) {
    link.SetFailureHandler([this](const DriverFailure& failure) { failures.push_back(failure); });
  }
  std::vector<DriverFailure> failures;
};

const std::string kRecording = DriverFile("q7341d_recording");
const std::string kNotInstalled = DriverFile("q7341d_not_installed");

// The loader's own words name the file on POSIX; Windows' messages do not.
::testing::Matcher<const std::string&> NamesTheProblem(const std::string& name) {
#if defined(_WIN32)
  (void)name;
  return ::testing::Not(::testing::IsEmpty());
#else
  return HasSubstr(name);
#endif
}

TEST_F(DriverLinkTest, PassesEveryCallWithItsArgumentsInOrder) {
  DriverLink link(kRecording);
  Watch(link);
  link.StartDevice();
  link.SetData(2, 128);
  link.SetChannelCount(12);
  link.SetData(-1, 300);  // the link passes values on as they are
  link.SetData(2147483647, -2147483647 - 1);
  link.StopDevice();
  EXPECT_THAT(RecordedCalls(kRecording),
              ElementsAre("StartDevice()", "SetData(2, 128)", "SetChannelCount(12)",
                          "SetData(-1, 300)", "SetData(2147483647, -2147483648)", "StopDevice()"));
  EXPECT_THAT(failures, IsEmpty());
  ClearRecordedCalls(kRecording);
}

TEST_F(DriverLinkTest, LoadsOnceAndLooksEachEntryUpOnce) {
  CountingLoader loader;
  DriverLink link(kRecording, loader);
  EXPECT_EQ(loader.opens, 0) << "nothing is bound before the first call";
  link.StartDevice();
  for (int i = 0; i < 1000; ++i) {
    link.SetData(1, i % 256);
    link.SetChannelCount(4);
  }
  link.StopDevice();
  EXPECT_EQ(loader.opens, 1);
  EXPECT_THAT(loader.finds, ElementsAre(std::pair<const std::string, int>("SetChannelCount", 1),
                                        std::pair<const std::string, int>("SetData", 1),
                                        std::pair<const std::string, int>("StartDevice", 1),
                                        std::pair<const std::string, int>("StopDevice", 1)));
  EXPECT_THAT(RecordedCalls(kRecording), SizeIs(2002));
  ClearRecordedCalls(kRecording);
}

TEST_F(DriverLinkTest, MissingLibraryIsReportedOnceAndEveryCallIsDropped) {
  CountingLoader loader;
  DriverLink link(kNotInstalled, loader);
  Watch(link);
  for (int round = 0; round < 3; ++round) {
    link.StartDevice();
    link.SetData(1, 255);
    link.SetChannelCount(4);
    link.StopDevice();
  }
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_TRUE(failures[0].library_missing);
  EXPECT_EQ(failures[0].library, kNotInstalled);
  EXPECT_EQ(failures[0].entry, "StartDevice");
  EXPECT_THAT(failures[0].reason, NamesTheProblem(kNotInstalled));
  EXPECT_EQ(loader.opens, 1) << "a failed load is not tried again";
}

TEST_F(DriverLinkTest, FailuresWithoutAHandlerAreDroppedQuietly) {
  DriverLink link(kNotInstalled);
  link.StartDevice();
  link.SetData(1, 1);
  link.StopDevice();
  SUCCEED() << "no handler and no library: the calls return";
}

class MissingEntryTest : public DriverLinkTest,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(MissingEntryTest, IsReportedOnceAndTheOtherEntriesStillWork) {
  const std::string& missing = GetParam();
  const std::string library = DriverFile("q7341d_without_" + missing);
  DriverLink link(library);
  Watch(link);
  for (int round = 0; round < 2; ++round) {
    link.StartDevice();
    link.SetData(3, 33);
    link.SetChannelCount(8);
    link.StopDevice();
  }
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_FALSE(failures[0].library_missing);
  EXPECT_EQ(failures[0].entry, missing);
  EXPECT_THAT(failures[0].reason, NamesTheProblem(missing));

  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    for (const char* call :
         {"StartDevice()", "SetData(3, 33)", "SetChannelCount(8)", "StopDevice()"}) {
      if (std::string(call).rfind(missing + "(", 0) != 0) expected.emplace_back(call);
    }
  }
  EXPECT_THAT(RecordedCalls(library), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(EachEntry, MissingEntryTest,
                         ::testing::Values("StartDevice", "StopDevice", "SetData",
                                           "SetChannelCount"));

}  // namespace
}  // namespace q7341
