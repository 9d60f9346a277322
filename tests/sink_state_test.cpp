// The one place that says how a frame sink moves: every state and every
// event, so that a sink that has not tried yet never reads as one that
// failed. (Both real sinks, against real far ends, are in the OLA tests.)

#include "stream/sink_state.h"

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
  constexpr E kEvents[] = {E::kUp,     E::kStall,     E::kFail,
                           E::kRetry,  E::kFinish,    E::kConfirmed, E::kEnded};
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
