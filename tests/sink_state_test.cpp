// The one place that says how a frame sink moves: every state and every
// event, so that a sink that has not tried yet never reads as one that
// failed. (Both real sinks, against real far ends, are in the OLA tests.)

#include "stream/sink_state.h"
#include "stream/packet_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace q7341d {
namespace {

using S = SinkState;
using E = SinkEvent;

TEST(SinkStates, EveryStateAndEveryEvent) {
  constexpr S kStates[] = {S::kStarting,       S::kReady,     S::kStalled,
                           S::kWaitingToRetry, S::kFinishing, S::kFinished};
  constexpr E kEvents[] = {E::kUp,     E::kStall,     E::kFail, E::kRetry,
                           E::kFinish, E::kConfirmed, E::kEnded};
  // Rows: the states above; columns: the events above. nullopt: the event
  // cannot happen there, and the state stays.
  constexpr std::optional<S> no;
  const std::optional<S> next[6][7] = {
      // kUp         kStall       kFail                kRetry       kFinish     kConfirmed  kEnded
      {S::kReady, no, S::kWaitingToRetry, no, no, no, no},               // kStarting
      {no, S::kStalled, S::kWaitingToRetry, no, S::kFinishing, no, no},  // kReady
      {S::kReady, no, S::kWaitingToRetry, no, no, no, no},               // kStalled
      {no, no, no, S::kStarting, no, no, no},                            // kWaitingToRetry
      {no, no, S::kWaitingToRetry, no, no, S::kFinished, S::kFinished},  // kFinishing
      {no, no, no, no, no, no, no},                                      // kFinished
  };
  // How a sink gets to each state from the start.
  const std::vector<E> ways[6] = {
      {},
      {E::kUp},
      {E::kUp, E::kStall},
      {E::kFail},
      {E::kUp, E::kFinish},
      {E::kUp, E::kFinish, E::kConfirmed},
  };
  for (int state = 0; state < 6; ++state) {
    for (int event = 0; event < 7; ++event) {
      SCOPED_TRACE(testing::Message() << "state " << state << ", event " << event);
      EXPECT_EQ(NextSinkState(kStates[state], kEvents[event]), next[state][event]);
      SinkStates states;
      for (const E step : ways[state]) ASSERT_TRUE(states.On(step));
      ASSERT_EQ(states.Now(), kStates[state]);
      EXPECT_EQ(states.On(kEvents[event]), next[state][event].has_value());
      EXPECT_EQ(states.Now(), next[state][event].value_or(kStates[state]));
    }
  }
}

TEST(SinkStates, OnlyAFailureOrAStallIsHopeless) {
  EXPECT_FALSE(Hopeless(S::kStarting)) << "not tried yet is worth waiting for";
  EXPECT_FALSE(Hopeless(S::kReady));
  EXPECT_TRUE(Hopeless(S::kStalled));
  EXPECT_TRUE(Hopeless(S::kWaitingToRetry));
  EXPECT_FALSE(Hopeless(S::kFinishing));
  EXPECT_FALSE(Hopeless(S::kFinished));
}

}  // namespace
}  // namespace q7341d

namespace q7341d {
namespace {

// The rate is what left lately, as a capture counts it: steady streams read
// their rate, a stream that stops falls to nothing, a new one is not taken
// for slow.
TEST(PacketCount, ReadsTheRateOfTheRecentPast) {
  using namespace std::chrono_literals;
  const PacketCount::Clock::time_point start{1000s};
  PacketCount count;
  EXPECT_EQ(count.PerSecond(start), 0);
  EXPECT_FALSE(count.Last());
  // 44 a second for 10 s, as a drag streams.
  for (int i = 0; i < 440; ++i) count.Count(start + i * 1000ms / 44);
  const auto end = start + 10s;
  EXPECT_NEAR(count.PerSecond(end), 44, 44 * 0.03);
  EXPECT_EQ(count.Total(), 440u);
  EXPECT_EQ(count.Last(), start + 439 * 1000ms / 44);
  EXPECT_NEAR(count.PerSecond(end + 3s), 44 * 2.0 / 5, 1.5) << "two of the last five seconds";
  EXPECT_EQ(count.PerSecond(end + 6s), 0) << "nothing lately";
  // One a second, the keep-alive.
  PacketCount slow;
  for (int i = 0; i <= 20; ++i) slow.Count(start + i * 1s);
  EXPECT_NEAR(slow.PerSecond(start + 20s + 500ms), 1.0, 0.21);
  // A stream a second old reads its rate, not a fifth of it.
  PacketCount fresh;
  for (int i = 0; i < 44; ++i) fresh.Count(start + i * 1000ms / 44);
  EXPECT_NEAR(fresh.PerSecond(start + 1s), 44, 2);
}

}  // namespace
}  // namespace q7341d
