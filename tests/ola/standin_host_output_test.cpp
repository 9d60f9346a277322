// The stand-in as a host program meets it, through dlopen: whatever the
// host's standard error is, the levels arrive, StopDevice and exit return
// at once, and nothing kills the host; every session's last level arrives;
// a new session with the same settings says nothing new. Runs in a network
// namespace with only loopback (see in_netns.sh).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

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

auto SlotIs(std::size_t channel, std::uint8_t level) {
  return [=](const SeenFrame& frame) {
    return frame.slots.size() >= channel && frame.slots[channel - 1] == level;
  };
}

// How long the host's StopDevice took, from its "stop took N us" line.
std::optional<std::chrono::microseconds> StopTook(const HostRun& run) {
  long long microseconds = 0;
  const std::size_t at = run.output.find("stop took ");
  if (at == std::string::npos ||
      std::sscanf(run.output.c_str() + at, "stop took %lld us", &microseconds) != 1) {
    return std::nullopt;
  }
  return std::chrono::microseconds(microseconds);
}

// The universe's slot 1 as OLA keeps it after the host has gone.
bool UniverseReads(std::uint8_t level) {
  const UniverseWatcher watcher(1, UniverseWatcher::Mode::kPolling);
  return watcher.Ready() && watcher.WaitFor(SlotIs(1, level), 2s);
}

// A session's StopDevice waits for its last level 100 ms at most; a host
// that waited on its standard error would take seconds or forever.
constexpr std::chrono::milliseconds kStopBound = 150ms;
constexpr std::chrono::milliseconds kExitBound = 900ms;  // a sanitizer's leak check included

void ExpectAHealthyRun(const HostRun& run) {
  EXPECT_FALSE(run.hung) << "the host hung: " << run.output;
  EXPECT_EQ(run.status, 0) << "141 is SIGPIPE: " << run.output;
  const auto took = StopTook(run);
  ASSERT_TRUE(took.has_value()) << run.output;
  EXPECT_LT(*took, kStopBound);
  EXPECT_LT(run.exit_after_return, kExitBound);
}

TEST(StandInHost, NoStandardErrorHoldsUpTheLevelsTheStopOrTheExit) {
  struct Errors {
    const char* name;
    HostStderr where;
  };
  const Errors errors[] = {
      {"a paused terminal", HostStderr::kPausedTerminal},
      {"a full pipe", HostStderr::kFullPipe},
      {"a closed pipe", HostStderr::kClosedPipe},
  };
  struct Setup {
    const char* name;
    bool olad;
    const char* variable;  // set for the host
  };
  const Setup setups[] = {
      {"olad up", true, nullptr},
      {"olad absent", false, nullptr},
      {"a bad variable", true, "Q7341D_OLA_PORT=abc"},
  };
  std::uint8_t level = 30;
  for (const Errors& error : errors) {
    for (const Setup& setup : setups) {
      SCOPED_TRACE(std::string(error.name) + ", " + setup.name);
      std::optional<PrivateOlad> olad;
      if (setup.olad) olad.emplace();
      ++level;
      HostOptions options{{"300", std::to_string(level)}, {}, error.where, 10s};
      if (setup.variable != nullptr) options.environment.emplace_back(setup.variable);
      const HostRun run = testing::RunHost(Q7341_STANDIN_HOST, "session", options);
      ExpectAHealthyRun(run);
      std::printf("%-18s %-15s stop %5lld us, exit %4lld ms after main returned\n", error.name,
                  setup.name, static_cast<long long>(StopTook(run).value_or(-1us).count()),
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(run.exit_after_return)
                          .count()));
      if (setup.olad) {
        EXPECT_TRUE(UniverseReads(level)) << "the last level did not arrive";
      }
    }
  }
}

TEST(StandInHost, EverySessionsLastLevelArrives) {
  PrivateOlad olad;
  struct Session {
    int milliseconds;  // from the first level to the last, then StopDevice
    int runs;
  };
  std::uint8_t level = 100;
  for (const Session session : {Session{1500, 3}, Session{10, 6}, Session{0, 3}}) {
    for (int run_number = 0; run_number < session.runs; ++run_number) {
      SCOPED_TRACE(std::to_string(session.milliseconds) + " ms, run " + std::to_string(run_number));
      ++level;
      const HostRun run = testing::RunHost(
          Q7341_STANDIN_HOST, "session",
          HostOptions{{std::to_string(session.milliseconds), std::to_string(level)},
                      {},
                      HostStderr::kCaptured});
      ExpectAHealthyRun(run);
      EXPECT_TRUE(UniverseReads(level)) << "the last level did not arrive";
      EXPECT_THAT(run.errors, ::testing::Not(::testing::HasSubstr("did not reach")));
    }
  }
}

TEST(StandInHost, ANewSessionWithTheSameSettingsSaysNothingNew) {
  PrivateOlad olad;
  const HostRun run =
      testing::RunHost(Q7341_STANDIN_HOST, "sessions",
                       HostOptions{{"20"}, {"Q7341D_OLA_PRIORITY=high"}, HostStderr::kCaptured});
  EXPECT_EQ(run.status, 0) << run.errors;
  const auto count = [&](const std::string& text) {
    int found = 0;
    for (std::size_t at = run.errors.find(text); at != std::string::npos;
         at = run.errors.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  EXPECT_EQ(count("sending to OLA at 127.0.0.1:9010, universe 1"), 1) << run.errors;
  EXPECT_EQ(count("Q7341D_OLA_PRIORITY=\"high\" is not a whole number"), 1) << run.errors;
  EXPECT_EQ(count("did not reach"), 0) << run.errors;
}

}  // namespace
}  // namespace q7341
