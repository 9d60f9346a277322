// Hosts that end in every way a program can, with the stand-in's output
// connecting to peers that do not behave: the process always exits at once
// and cleanly (under the sanitizers too: no freed object is ever touched).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "build_paths.h"
#include "ola_harness.h"

namespace q7341 {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::HostRun;

// Without the sanitizer's leak check at exit: on a busy machine it alone
// takes near a second, as long as the network waits these tests look for.
HostRun RunHost(const std::string& mode, std::uint16_t port) {
  return testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), mode,
                          {"Q7341D_OLA_PORT=" + std::to_string(port),
                           "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=0"});
}

// A port on which nothing listens: connections are refused.
std::uint16_t RefusingPort() {
  const FakePeer peer(FakePeer::Kind::kClosesAtOnce, 0);
  return peer.Port();
}

TEST(StandInHost, EveryWayOfEndingExitsAtOnceWhateverThePeerDoes) {
  struct Peer {
    const char* name;
    std::optional<FakePeer::Kind> kind;
  };
  const Peer peers[] = {
      {"nothing listens", std::nullopt},
      {"never accepts", FakePeer::Kind::kNeverAccepts},
      {"never reads", FakePeer::Kind::kNeverReads},
  };
  for (const Peer& peer : peers) {
    std::optional<FakePeer> listener;
    if (peer.kind) listener.emplace(*peer.kind, 0);
    const std::uint16_t port = listener ? listener->Port() : RefusingPort();
    for (const char* mode :
         {"exit-without-stop", "atexit-stop", "atexit-setdata", "thread-at-exit"}) {
      SCOPED_TRACE(std::string(mode) + ", peer: " + peer.name);
      const HostRun run = RunHost(mode, port);
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_THAT(run.output, ::testing::HasSubstr("returning"));
      const auto exit_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(run.exit_after_return);
      std::printf("%-18s peer %-16s exit %lld ms after main returned\n", mode, peer.name,
                  static_cast<long long>(exit_ms.count()));
      // Far above what ending takes (a few ms); below any wait on the
      // network, which would be a connect's second or the minutes of the
      // kernel's retries.
      EXPECT_LT(exit_ms, 900ms);
    }
  }
}

// The library is never unloaded (it is linked "nodelete"): a dlclose would
// pull the code from under its output thread, which may be inside the
// loader. A host that closes it, with or without StopDevice, and opens it
// again gets the same library, still working.
TEST(StandInHost, AfterDlcloseTheSameLibraryOpensAgainAndWorks) {
  const std::uint16_t port = RefusingPort();
  for (const char* stop : {"stop", "nostop"}) {
    SCOPED_TRACE(stop);
    const HostRun run =
        testing::RunHost(testing::BuildPath(Q7341_STANDIN_HOST), "dlclose",
                         testing::HostOptions{{"0", stop},
                                              {"Q7341D_OLA_PORT=" + std::to_string(port)},
                                              testing::HostStderr::kCaptured,
                                              5s});
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_THAT(run.output, ::testing::HasSubstr("the same library again"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("returning"));
  }
}

}  // namespace
}  // namespace q7341
