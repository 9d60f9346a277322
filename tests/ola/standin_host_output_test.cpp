// The stand-in as a host program meets it, through dlopen: whatever the
// host's standard error is, the levels arrive, StopDevice and exit return
// at once, and nothing kills the host; every session's last level arrives;
// a new session with the same settings says nothing new. Runs in a network
// namespace with only loopback (see in_netns.sh).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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
using testing::SlotIs;
using testing::UniverseWatcher;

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
// that waited on its standard error would take seconds or forever. The
// bound leaves room for what a busy machine adds to the host's own clock
// (170 ms was seen beside the test command's other lanes).
constexpr std::chrono::milliseconds kStopBound = 1s;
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
      const HostRun run =
          testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), "session", options);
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
          testing::BuildPath(Q7341_STANDIN_HOST), "session",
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
      testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), "sessions",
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
  EXPECT_EQ(count("Q7341D_OLA_PRIORITY: priority=\"high\" is not a whole number"), 1) << run.errors;
  EXPECT_EQ(count("did not reach"), 0) << run.errors;
}

}  // namespace
}  // namespace q7341

namespace q7341 {
namespace {

// A host that loads the stand-in with its standard error closed: nothing
// of the stand-in's takes that descriptor (a socket there once sent its
// lines into OLA's RPC stream, and olad died of it), and the level arrives.
TEST(StandInGuest, AHostWithoutStandardErrorGetsItsLevelAndOladLives) {
  PrivateOlad olad;
  const HostRun run = testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), "closed-stderr",
                                       HostOptions{.args = {"77"}});
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(UniverseReads(77)) << "the level did not arrive";
  EXPECT_TRUE(olad.Alive()) << "olad died";
}

// Standard error closed as the stand-in loads, then the host's own file
// takes its number: the file holds the host's lines and nothing else.
TEST(StandInGuest, TheHostsFileThatTakesStandardErrorsNumberHoldsOnlyTheHostsLines) {
  PrivateOlad olad;
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "q7341-host-data.txt";
  const HostRun run = testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), "stderr-file",
                                       HostOptions{.args = {file.string(), "78"}});
  EXPECT_EQ(run.status, 0) << run.output;
  std::ifstream in(file);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "host: before the session\nhost: after the session\n");
  EXPECT_TRUE(UniverseReads(78));
  std::filesystem::remove(file);
}

// A fork at any moment after the first level (the output's thread being
// made, the OLA module loading, a connection half made): the child never
// hangs, and its own level arrives.
TEST(StandInGuest, AForkAtAnyMomentAfterTheFirstLevelNeverHangsTheChild) {
  PrivateOlad olad;
  UniverseWatcher watcher;
  ASSERT_TRUE(watcher.Ready());
  int child_level = 20;
  for (const int milliseconds : {0, 1, 2, 5, 10}) {
    for (int run_number = 0; run_number < 4; ++run_number) {
      SCOPED_TRACE("fork " + std::to_string(milliseconds) + " ms after, run " +
                   std::to_string(run_number));
      ++child_level;
      HostOptions options{.args = {std::to_string(milliseconds), std::to_string(child_level)},
                          .timeout = 15s};
#if defined(Q7341_SANITIZED)
      // LeakSanitizer's check at a forked child's exit still lists the
      // parent's threads, and under load has held the child up for seconds.
      options.environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
#endif
      const HostRun run =
          testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), "fork-at", options);
      EXPECT_FALSE(run.hung);
      EXPECT_EQ(run.status, 0) << "3 is a child that hung: " << run.output;
      EXPECT_TRUE(watcher.WaitFor(SlotIs(2, static_cast<std::uint8_t>(child_level)), 3s))
          << "the child's level";
    }
  }
}

// Lines reach a standard error that the host can write but nobody else can
// open again: a pipe of another user's, or a system without /proc (where
// the host finds the stand-in by its full path: "$ORIGIN" needs /proc).
// The host and the stand-in's folder, copied where another user can run
// them: the clone may sit in a folder only its owner can enter.
class CopiesForAnyone {
 public:
  CopiesForAnyone() {
    char dir[] = "/tmp/q7341-anyone-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_folder = dir;
    namespace fs = std::filesystem;
    fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path host = testing::BuildPath(Q7341_STANDIN_HOST);
    const fs::path stand_in = testing::BuildPath(Q7341_STANDIN_PATH);
    fs::copy_file(host, m_folder / host.filename());
    fs::create_directory(m_folder / "stand-in");
    // The stand-in with what it loads from beside itself.
    for (const fs::directory_entry& file : fs::directory_iterator(stand_in.parent_path())) {
      if (file.is_regular_file())
        fs::copy_file(file.path(), m_folder / "stand-in" / file.path().filename());
    }
    m_host = (m_folder / host.filename()).string();
    m_stand_in = (m_folder / "stand-in" / stand_in.filename()).string();
  }
  ~CopiesForAnyone() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  CopiesForAnyone(const CopiesForAnyone&) = delete;
  CopiesForAnyone& operator=(const CopiesForAnyone&) = delete;
  const std::string& Host() const { return m_host; }
  const std::string& StandIn() const { return m_stand_in; }

 private:
  std::filesystem::path m_folder;
  std::string m_host, m_stand_in;
};

TEST(StandInGuest, LinesReachAStandardErrorThatCannotBeOpenedAgain) {
  const CopiesForAnyone copies;
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
  };
  std::vector<Case> cases = {
      {"another user, standard error root's",
       {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}},
  };
#if !defined(Q7341_SANITIZED)  // the sanitizers' runtime itself needs /proc
  cases.push_back({"no /proc",
                   {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                    "umount -l /proc && exec \"$0\" \"$@\""}});
#endif
  for (const Case& host : cases) {
    SCOPED_TRACE(host.name);
    // No olad: the stand-in has something to say.
    const HostRun run =
        testing::RunHost(copies.Host(), "session",
                         HostOptions{.args = {"0", "5"},
                                     .environment = {"Q7341_HOST_DRIVER=" + copies.StandIn()},
                                     .errors_to = HostStderr::kCaptured,
                                     .command_prefix = host.prefix});
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_THAT(run.errors, ::testing::HasSubstr("q7341d: cannot reach OLA"));
  }
}

// The host's signal handlers and mask, its locale and its own OLA logging
// are the same after a session as before it, and its OLA log lines keep
// coming.
TEST(StandInGuest, TheHostsProcessWideSettingsStayItsOwn) {
  PrivateOlad olad;
  const HostRun run =
      testing::RunHost(testing::BuildPath(Q7341_STANDIN_OLA_HOST), "host-state",
                       HostOptions{.args = {"79"}, .errors_to = HostStderr::kCaptured});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr("host state kept"));
  EXPECT_THAT(run.errors, ::testing::HasSubstr("host: after the session"));
  EXPECT_TRUE(UniverseReads(79));
}

// Loaded by a relative path, by a host that then changes its folder (as
// daemons do): the OLA module is still found, beside the stand-in.
TEST(StandInGuest, ARelativeLoadPathAndAChangeOfFolderStillSend) {
  PrivateOlad olad;
  const std::string relative = std::filesystem::relative(testing::BuildPath(Q7341_STANDIN_PATH),
                                                         std::filesystem::current_path())
                                   .string();
  ASSERT_NE(relative.front(), '/');
  const HostRun run = testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), "chdir",
                                       HostOptions{.args = {"80"},
                                                   .environment = {"Q7341_HOST_DRIVER=" + relative},
                                                   .errors_to = HostStderr::kCaptured});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.errors, ::testing::Not(::testing::HasSubstr("no output to OLA")));
  EXPECT_TRUE(UniverseReads(80));
}

// With OLA down all along, sessions that each end before their levels
// could go say so once, not once a session.
TEST(StandInGuest, OlaDownForAHundredSessionsIsSaidOnce) {
  const HostRun run =
      testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), "sessions",
                       HostOptions{.args = {"100"}, .errors_to = HostStderr::kCaptured});
  EXPECT_EQ(run.status, 0) << run.errors;
  int said = 0;
  for (std::size_t at = run.errors.find("did not reach"); at != std::string::npos;
       at = run.errors.find("did not reach", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1) << run.errors;
}

}  // namespace
}  // namespace q7341
