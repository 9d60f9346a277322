// Both real sinks keep the one contract (stream/sink_state.h) against real
// far ends: a new sink is starting, not hopeless; it becomes ready where
// the far end is there, and waits to retry where it is not; a ready sink
// that is finished ends finished.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "build_paths.h"
#include "ola/ola_settings.h"
#include "ola/ola_sink.h"
#include "ola_harness.h"
#include "report/report.h"
#include "sacn/sacn_sink.h"

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using Clock = FrameSink::Clock;

// The OLA sink, from the stand-in's module as the stand-in makes it.
std::unique_ptr<FrameSink> OlaSink(std::uint16_t port) {
  static void* const module =
      dlopen(q7341::testing::BuildPath(Q7341_OLA_MODULE).c_str(), RTLD_NOW | RTLD_LOCAL);
  auto* make = module != nullptr
                   ? reinterpret_cast<NewOlaSinkEntry*>(dlsym(module, kNewOlaSinkEntry))
                   : nullptr;
  if (make == nullptr) return nullptr;
  OlaSettings settings;
  settings.port = port;
  const Reporter quiet = [](std::string_view) {};
  static LastSaid said;
  return std::unique_ptr<FrameSink>(make(&settings, &quiet, &said));
}

std::unique_ptr<FrameSink> SacnSinkTo(const std::string& destination, const std::string& adapter) {
  SacnSettings settings;
  settings.destination = destination;
  settings.adapter = adapter;
  static SourceState source{NameBasedCid("contract"), "contract"};
  return MakeSacnSink(settings, source, [](std::string_view) {});
}

// Services the sink as the streamer does until it has left `kStarting`,
// or 3 s have passed.
SinkStatus Settle(FrameSink& sink) {
  SinkStatus status{false, Clock::now()};
  const auto end = Clock::now() + 3s;
  while (Clock::now() < end) {
    std::this_thread::sleep_until(std::min(status.service_at, Clock::now() + 10ms));
    status = sink.Service(Clock::now());
    if (sink.State() != SinkState::kStarting && sink.State() != SinkState::kFinishing) break;
  }
  return status;
}

// A sink whose far end goes between its last frame and the end of the
// stream must not read as finished: a stop would say the levels arrived.
TEST(SinkContract, BothSinksKeepIt) {
  ASSERT_TRUE(q7341::testing::UseALocalSacnNetwork()) << "needs in_netns.sh";
  // A node on the test's network; nothing there answers ARP.
  ASSERT_EQ(std::system("ip neigh replace 10.31.0.99 lladdr $(cat /sys/class/net/sacn1/address) "
                        "dev sacn0"),
            0);
  q7341::testing::PrivateOlad olad;
  const std::uint16_t refusing = [] {
    const q7341::testing::FakePeer peer(q7341::testing::FakePeer::Kind::kClosesAtOnce, 0);
    return peer.Port();
  }();
  struct Case {
    const char* name;
    std::function<std::unique_ptr<FrameSink>()> make;
    SinkState settled;
    std::function<void()> break_before_the_end = {};
    std::function<void()> mend = {};
  };
  const Case cases[] = {
      {"OLA, running", [] { return OlaSink(q7341::testing::kOlaPort); }, SinkState::kReady},
      {"OLA, not running", [=] { return OlaSink(refusing); }, SinkState::kWaitingToRetry},
      {"sACN, a destination", [] { return SacnSinkTo("127.0.0.1", ""); }, SinkState::kReady},
      {"sACN, an adapter that is not there", [] { return SacnSinkTo("", "no-such-adapter"); },
       SinkState::kWaitingToRetry},
      {"sACN, its network gone before the end", [] { return SacnSinkTo("10.31.0.99", ""); },
       SinkState::kReady, [] { EXPECT_EQ(std::system("ip addr del 10.31.0.1/24 dev sacn0"), 0); },
       [] {
         EXPECT_EQ(std::system("ip addr add 10.31.0.1/24 dev sacn0 && ip route replace "
                               "239.0.0.0/8 dev sacn0"),
                   0);
       }},
      {"OLA, gone before the end", [] { return OlaSink(q7341::testing::kOlaPort); },
       SinkState::kReady, [&olad] { olad.Kill(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<FrameSink> sink = c.make();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->State(), SinkState::kStarting);
    EXPECT_FALSE(Hopeless(sink->State())) << "a sink that has not tried is worth waiting for";
    SinkStatus status = Settle(*sink);
    EXPECT_EQ(sink->State(), c.settled);
    if (c.settled != SinkState::kReady) continue;
    EXPECT_TRUE(status.ready);
    const std::uint8_t frame[] = {1, 2, 3};
    status = sink->Send(frame, Clock::now());
    Settle(*sink);  // a queue written out
    if (c.break_before_the_end) c.break_before_the_end();
    sink->Finish();
    Settle(*sink);
    if (c.break_before_the_end) {
      EXPECT_NE(sink->State(), SinkState::kFinished) << "finished, though nothing could arrive";
      if (c.mend) c.mend();
    } else {
      EXPECT_EQ(sink->State(), SinkState::kFinished);
    }
  }
}

}  // namespace
}  // namespace q7341d
