#include "driver/driver_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <type_traits>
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
  Handle Open(const std::string& name, LoadError& error) const override {
    ++opens;
    return SystemLoader().Open(name, error);
  }
  Address Find(Handle library, const char* entry, std::string& error) const override {
    ++finds[entry];
    return SystemLoader().Find(library, entry, error);
  }
  std::string PathOf(Handle library) const override { return SystemLoader().PathOf(library); }
  mutable int opens = 0;
  mutable std::map<std::string, int> finds;
};

// A loader whose libraries are named outcomes: "found" loads, "missing" is
// not found, anything else is found and cannot be loaded.
class ScriptedLoader final : public LibraryLoader {
 public:
  Handle Open(const std::string& name, LoadError& error) const override {
    opened.push_back(name);
    if (name.find("found") != std::string::npos) return const_cast<std::string*>(&name);
    error.not_found = name.find("missing") != std::string::npos;
    error.reason = name + (error.not_found ? ": not found" : ": wrong ELF class");
    return nullptr;
  }
  Address Find(Handle /*library*/, const char* /*entry*/, std::string& /*error*/) const override {
    return &Entry;
  }
  std::string PathOf(Handle /*library*/) const override { return "/from/the/loader"; }
  // A library whose name says it "hides" one stands in front of a driver.
  std::string HiddenDriver(Handle /*library*/, const std::string& name) const override {
    return name.find("hides") != std::string::npos ? "/system/" + name : "";
  }
  static void Entry() {}
  mutable std::vector<std::string> opened;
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
  DriverLink link(kRecording, &loader);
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
  DriverLink link(kNotInstalled, &loader);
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

TEST_F(DriverLinkTest, FailuresWithoutAHandlerAreDroppedAndNeverReportedLater) {
  const std::string library = DriverFile("q7341d_without_SetData");
  DriverLink link(library);
  link.StartDevice();
  link.SetData(1, 1);  // fails with nobody to tell
  link.SetChannelCount(4);
  Watch(link);
  link.SetData(2, 2);
  link.StopDevice();
  EXPECT_THAT(failures, IsEmpty()) << "a fault is reported once, when it happens, or never";
  EXPECT_THAT(RecordedCalls(library),
              ElementsAre("StartDevice()", "SetChannelCount(4)", "StopDevice()"));
  ClearRecordedCalls(library);
}

TEST(DriverLinkStandIn, TakesOverOnlyWhenNoDriverIsFoundAndSaysWhenOneIsThere) {
  struct Case {
    const char* library;
    const char* stand_in;
    const char* loaded;      // the library the calls go to, or null
    bool reported;           // a failure was reported
    bool reported_stand_in;  // ...naming the stand-in that took over
  };
  const Case cases[] = {
      {"found", "/private/found-stand-in", "found", false, false},
      {"missing", "/private/found-stand-in", "/private/found-stand-in", false, false},
      {"broken", "/private/found-stand-in", "/private/found-stand-in", true, true},
      {"missing", "", nullptr, true, false},
      {"missing", "/private/missing-stand-in", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " / " + c.stand_in);
    ScriptedLoader loader;
    DriverLink link(c.library, &loader);
    if (*c.stand_in != '\0') link.SetStandIn(c.stand_in);
    std::vector<DriverFailure> failures;
    link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
    std::vector<std::pair<std::string, bool>> loaded;
    link.SetLoadedHandler(
        [&](const std::string& path, bool stand_in) { loaded.emplace_back(path, stand_in); });
    link.StartDevice();
    link.SetData(1, 1);

    EXPECT_EQ(loader.opened.front(), c.library) << "the system's search comes first";
    if (c.loaded != nullptr) {
      EXPECT_EQ(loader.opened.back(), c.loaded);
      EXPECT_THAT(loaded, ElementsAre(std::pair<std::string, bool>(
                              "/from/the/loader", std::string(c.loaded) != c.library)));
    } else {
      EXPECT_THAT(loaded, IsEmpty());
    }
    EXPECT_EQ(failures.size(), c.reported ? 1u : 0u);
    if (!failures.empty()) {
      EXPECT_TRUE(failures[0].library_missing);
      EXPECT_EQ(failures[0].stand_in, c.reported_stand_in ? c.stand_in : "");
      EXPECT_THAT(failures[0].reason, HasSubstr(c.library));
    }
  }
}

TEST(DriverLinkStandIn, AStandInThatHidesTheDriverIsUsedAndReportedOnce) {
  ScriptedLoader loader;
  DriverLink link("found-hides", &loader);
  std::vector<DriverFailure> failures;
  link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
  link.StartDevice();
  link.SetData(1, 1);
  link.StopDevice();
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_EQ(failures[0].entry, "StartDevice") << "said at the first call";
  EXPECT_FALSE(failures[0].library_missing);
  EXPECT_EQ(failures[0].stand_in, "/from/the/loader");
  EXPECT_EQ(failures[0].hidden_driver, "/system/found-hides");
  EXPECT_THAT(loader.opened, ElementsAre("found-hides")) << "the calls go to it all the same";
}

#if !defined(_WIN32)
TEST(DriverLinkStandIn, AFileThatIsNoLibraryIsFoundButUnusable) {
  // A real load of something that is there but no library, by its path.
  const std::string broken = ::testing::TempDir() + "libq7341d_broken.so";
  { std::ofstream(broken) << "not a library"; }
  DriverLink link(broken);
  link.SetStandIn(::testing::TempDir() + DriverFile("q7341d_nowhere"));
  std::vector<DriverFailure> failures;
  link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
  link.StartDevice();
  std::remove(broken.c_str());
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_THAT(failures[0].reason, HasSubstr(broken)) << "named by its path: it was found";
  EXPECT_THAT(failures[0].reason, HasSubstr("The stand-in"));
}
#endif

TEST(DriverLinkLoading, ADriverThatNeedsAMissingLibrarySaysSoAndNamesIt) {
  const std::string library = DriverFile("q7341d_needs_absent");
#if defined(_WIN32)
  const std::string absent = "q7341_absent.dll";
#else
  const std::string absent = "libq7341_absent.so";
#endif
  DriverLink link(library);
  std::vector<DriverFailure> failures;
  link.SetFailureHandler([&](const DriverFailure& f) { failures.push_back(f); });
  link.StartDevice();
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_TRUE(failures[0].library_missing);
  EXPECT_THAT(failures[0].reason, ::testing::StartsWith(library + " is there"))
      << "not the words for a file that is not there at all";
  EXPECT_THAT(failures[0].reason,
              ::testing::EndsWith(" but a library it needs is missing: " + absent));
}

// The link keeps its loader for the whole run: a temporary one would
// dangle, so it cannot be given one.
static_assert(!std::is_constructible_v<DriverLink, std::string, CountingLoader>);
static_assert(!std::is_constructible_v<DriverLink, std::string, const LibraryLoader&>);
static_assert(std::is_constructible_v<DriverLink, std::string, const LibraryLoader*>);

TEST_F(DriverLinkTest, SaysWhichFileTheCallsGoTo) {
  DriverLink link(kRecording);
  std::string path;
  link.SetLoadedHandler([&](const std::string& loaded, bool) { path = loaded; });
  link.StartDevice();
  EXPECT_THAT(path, ::testing::EndsWith(kRecording));
  ClearRecordedCalls(kRecording);
}

// A driver whose status entry says how much it has, as the stand-in's does.
// What it says decides how often the link asks.
struct DescribingDriver {
  static inline int calls = 0;
  static inline std::int32_t (*answer)(char*, std::int32_t) = nullptr;
  static std::int32_t Entry(char* text, std::int32_t size) {
    ++calls;
    return answer(text, size);
  }
};

class DescribingLoader final : public LibraryLoader {
 public:
  Handle Open(const std::string& name, LoadError&) const override {
    return const_cast<std::string*>(&name);
  }
  Address Find(Handle, const char* entry, std::string&) const override {
    if (std::string(entry) == "DescribeOutputs") {
      return reinterpret_cast<Address>(&DescribingDriver::Entry);
    }
    return reinterpret_cast<Address>(&Nothing);
  }
  std::string PathOf(Handle) const override { return "/the/driver"; }
  static void Nothing() {}
};

TEST(DriverLinkStatus, ADriverThatAlwaysAsksForMoreIsAskedAFewTimes) {
  const DescribingLoader loader;
  DriverLink link("found", &loader);
  link.StartDevice();
  struct Case {
    const char* what;
    std::int32_t (*answer)(char*, std::int32_t);
    int most_calls;
    std::size_t length;
  };
  const Case cases[] = {
      {"fits at once",
       [](char* text, std::int32_t size) {
         std::snprintf(text, static_cast<std::size_t>(size), "q7341d status 1\n");
         return std::int32_t{16};
       },
       1, 16},
      {"one byte more than it is given, always",
       [](char* text, std::int32_t size) {
         std::fill_n(text, size - 1, 'x');
         text[size - 1] = '\0';
         return size;
       },
       8, 256 * 1024 - 1},
      {"an enormous length, once",
       [](char* text, std::int32_t size) {
         text[0] = '\0';
         return size > 5000 ? std::int32_t{0} : INT32_MAX;
       },
       2, 0},
      {"an error", [](char*, std::int32_t) { return std::int32_t{-1}; }, 1, 0},
  };
  for (const Case& c : cases) {
    DescribingDriver::calls = 0;
    DescribingDriver::answer = c.answer;
    const std::optional<std::string> text = link.DescribeOutputs();
    EXPECT_LE(DescribingDriver::calls, c.most_calls) << c.what;
    if (std::string(c.what) == "an error") {
      EXPECT_FALSE(text) << c.what;
    } else {
      ASSERT_TRUE(text) << c.what;
      EXPECT_EQ(text->size(), c.length) << c.what;
    }
  }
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
