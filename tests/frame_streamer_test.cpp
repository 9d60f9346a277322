#include "stream/frame_streamer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Clock = FrameStreamer::Clock;
using Frame = std::vector<std::uint8_t>;

// What the fake sink saw, shared with the test across the streamer's thread.
struct SinkLog {
  std::mutex mutex;
  std::vector<Frame> frames;
  std::vector<Clock::time_point> sent_at;
  int sinks_made = 0;
  int services = 0;                             // calls of Service
  bool ready = true;                            // the sink can take a frame
  bool fail = false;                            // Service throws
  bool confirms = true;                         // the far end confirms what it took
  Clock::duration confirm_after{};              // ... this long after it was asked
  bool hopeless = false;                        // nothing is worth waiting for
  bool sends_fail = false;                      // Send fails, until the next Service
  std::optional<Clock::time_point> ready_from;  // ready from then on
  Clock::duration making{};                     // how long making the sink takes
  std::vector<std::string> events;              // "frame N", "confirm"
  std::vector<std::string> reports;
  std::function<void()> on_destroy;      // as a sink is destroyed, in its destructor
  int reached_while_destroyed = 0;       // calls that reached a sink being destroyed
  bool from_caller = false;              // the sink sends from a host's call too
  bool caller_refused = false;           // ... but not now
  std::vector<std::thread::id> sent_by;  // each frame's sender
  bool hold_service = false;             // Service waits until this is false
  Clock::duration service_every = 2ms;   // Service wants to run again after this
  bool in_service = false;
  std::condition_variable changed;

  template <typename T>
  T Read(const std::function<T()>& read) {
    const std::lock_guard lock(mutex);
    return read();
  }
};

class FakeSink final : public FrameSink {
 public:
  explicit FakeSink(SinkLog& log, std::string name = "the fake")
      : m_log(log), m_name(std::move(name)) {}
  ~FakeSink() override {
    m_destroyed = true;
    const std::function<void()> hook =
        m_log.Read<std::function<void()>>([&] { return m_log.on_destroy; });
    if (hook) hook();
  }
  void AbandonAfterFork() override {
    if (m_destroyed) m_log.Read<int>([&] { return ++m_log.reached_while_destroyed; });
  }
  SinkStatus Service(Clock::time_point now) override {
    std::unique_lock lock(m_log.mutex);
    m_log.in_service = true;
    m_log.changed.notify_all();
    m_log.changed.wait(lock, [&] { return !m_log.hold_service; });
    m_log.in_service = false;
    ++m_log.services;
    if (m_log.fail) throw std::runtime_error("the sink broke");
    if (m_log.ready_from && now >= *m_log.ready_from) m_log.ready = true;
    m_send_failed = false;  // tried again, as a real sink does
    return {m_log.ready, now + m_log.service_every};
  }
  void Finish() override {
    const std::lock_guard lock(m_log.mutex);
    m_log.events.emplace_back("confirm");
    m_finishing = true;
    m_confirmed = m_log.confirms;
    m_confirmed_at = Clock::now() + m_log.confirm_after;
  }
  // As a connection that is made, fails or is confirmed when the test says.
  SinkState State() const override {
    const std::lock_guard lock(m_log.mutex);
    if (m_finishing) {
      const bool confirmed = m_confirmed && Clock::now() >= m_confirmed_at;
      return confirmed ? SinkState::kFinished : SinkState::kFinishing;
    }
    if (m_log.hopeless || m_send_failed) return SinkState::kWaitingToRetry;
    return m_log.ready ? SinkState::kReady : SinkState::kStarting;
  }
  std::string Name() const override { return m_name; }
  SinkReport Report() const override {
    const std::lock_guard lock(m_log.mutex);
    if (m_send_failed) return {.line = "the fake: cannot send", .problem = "cannot send"};
    return {.line = "the fake"};
  }
  SinkStatus Send(std::span<const std::uint8_t> frame, Clock::time_point now) override {
    const std::lock_guard lock(m_log.mutex);
    EXPECT_TRUE(m_log.ready) << "a frame was sent to a sink that was not ready";
    m_log.frames.emplace_back(frame.begin(), frame.end());
    m_log.sent_at.push_back(Clock::now());
    m_log.sent_by.push_back(std::this_thread::get_id());
    m_log.events.push_back("frame " + std::to_string(frame.empty() ? -1 : frame[0]));
    if (m_log.sends_fail) {
      m_send_failed = true;
      return {false, now + 1s};
    }
    return {m_log.ready, now + 2ms};
  }
  std::optional<SinkStatus> SendFromCaller(std::span<const std::uint8_t> frame,
                                           Clock::time_point now) override {
    {
      const std::lock_guard lock(m_log.mutex);
      if (!m_log.from_caller || m_log.caller_refused) return std::nullopt;
    }
    return Send(frame, now);
  }

 private:
  SinkLog& m_log;
  const std::string m_name;
  bool m_destroyed = false;
  bool m_send_failed = false;
  bool m_finishing = false;
  bool m_confirmed = false;
  Clock::time_point m_confirmed_at{};
};

class FrameStreamerTest : public ::testing::Test {
 protected:
  static constexpr FrameStreamer::Timing kTiming{5ms, 40ms};

  FrameStreamer MakeStreamer(bool sink_available = true, FrameStreamer::Timing timing = kTiming) {
    return FrameStreamer(Factory(sink_available), timing, Reports());
  }
  FrameStreamer::SinkFactory Factory(bool sink_available = true, std::string name = "the fake") {
    return [this, sink_available, name]() -> std::unique_ptr<FrameSink> {
      std::this_thread::sleep_for(log.Read<Clock::duration>([&] { return log.making; }));
      {
        const std::lock_guard lock(log.mutex);
        ++log.sinks_made;
      }
      if (!sink_available) return nullptr;
      return std::make_unique<FakeSink>(log, name);
    };
  }
  Reporter Reports() {
    return [this](std::string_view line) {
      const std::lock_guard lock(log.mutex);
      log.reports.emplace_back(line);
    };
  }

  template <typename T>
  void Set(T SinkLog::*field, T value) {
    const std::lock_guard lock(log.mutex);
    log.*field = value;
  }
  std::size_t FrameCount() {
    const std::lock_guard lock(log.mutex);
    return log.frames.size();
  }
  Frame LastFrame() {
    const std::lock_guard lock(log.mutex);
    return log.frames.empty() ? Frame{} : log.frames.back();
  }
  // Polls until `done` holds; fails the test after a generous deadline.
  void WaitFor(const std::function<bool()>& done, const char* what) {
    const auto deadline = Clock::now() + 5s;
    while (!done()) {
      ASSERT_LT(Clock::now(), deadline) << "waiting for " << what;
      std::this_thread::sleep_for(1ms);
    }
  }

  SinkLog log;
};

// The sink is made at the start (what is slow in making it is done before
// the stop needs it), but nothing goes to it, not even a connection, before
// the first frame.
TEST_F(FrameStreamerTest, MakesTheSinkAtTheStartAndSendsNothingBeforeTheFirstFrame) {
  FrameStreamer streamer = MakeStreamer();
  streamer.Start();
  WaitFor([&] { return log.Read<int>([&] { return log.sinks_made; }) == 1; }, "the sink");
  std::this_thread::sleep_for(3 * kTiming.keep_alive);
  EXPECT_EQ(FrameCount(), 0u);
  EXPECT_EQ(log.Read<int>([&] { return log.services; }), 0) << "no connection before a frame";

  const Frame frame = {0, 128};
  streamer.Update(frame);
  WaitFor([&] { return FrameCount() >= 1; }, "the first frame");
  EXPECT_EQ(LastFrame(), frame);
  streamer.Stop();
  EXPECT_THAT(log.reports, IsEmpty());
}

TEST_F(FrameStreamerTest, BurstIsThinnedButItsLastFrameAlwaysGoesOut) {
  FrameStreamer streamer = MakeStreamer();
  streamer.Start();
  const auto begin = Clock::now();
  for (int i = 0; i < 2000; ++i) {
    streamer.Update(Frame{static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 256)});
    std::this_thread::sleep_for(50us);  // a fast drag, faster than frames may go
  }
  const auto burst = Clock::now() - begin;
  const Frame last = {static_cast<std::uint8_t>(1999 % 256), static_cast<std::uint8_t>(1999 / 256)};
  WaitFor([&] { return LastFrame() == last; }, "the burst's last frame");
  streamer.Stop();
  // One frame per minimum interval at most, plus the first one.
  const auto allowed = static_cast<std::size_t>(burst / kTiming.min_interval) + 2;
  EXPECT_LE(FrameCount(), allowed);
  for (std::size_t i = 1; i < log.sent_at.size(); ++i) {
    EXPECT_GE(log.sent_at[i] - log.sent_at[i - 1], kTiming.min_interval) << "frame " << i;
  }
}

TEST_F(FrameStreamerTest, ResendsTheFrameWhileIdle) {
  FrameStreamer streamer = MakeStreamer();
  streamer.Start();
  streamer.Update(Frame{7});
  WaitFor([&] { return FrameCount() >= 4; }, "three keep-alive frames");
  streamer.Stop();
  for (std::size_t i = 1; i < log.sent_at.size(); ++i) {
    EXPECT_GE(log.sent_at[i] - log.sent_at[i - 1], kTiming.keep_alive) << "frame " << i;
  }
  EXPECT_THAT(log.frames, ::testing::Each(Frame{7}));
}

TEST_F(FrameStreamerTest, TheFirstChangeAfterAQuietSpellGoesAtOnce) {
  FrameStreamer streamer = MakeStreamer(true, {5ms, 1s});
  streamer.Start();
  streamer.Update(Frame{1});
  WaitFor([&] { return FrameCount() >= 1; }, "the first frame");
  std::this_thread::sleep_for(200ms);
  const auto changed_at = Clock::now();
  streamer.Update(Frame{2});
  WaitFor([&] { return LastFrame() == Frame{2}; }, "the change");
  const auto sent_at = log.Read<Clock::time_point>([&] { return log.sent_at.back(); });
  streamer.Stop();
  std::printf("the change went %.2f ms after it was made\n",
              std::chrono::duration<double, std::milli>(sent_at - changed_at).count());
  EXPECT_LT(sent_at - changed_at, 100ms) << "only a real wait gets near this";
}

// The first frame of a change goes from the host's call itself, when the
// thread would send it now and the sink is free; the repeats, a change too
// soon after the last frame, one the sink refuses and one that comes while
// the thread is in the sink go by the thread, and the call never waits.
TEST_F(FrameStreamerTest, TheFirstFrameOfAChangeGoesFromTheCallersOwnThread) {
  Set(&SinkLog::from_caller, true);
  // Nothing else of the thread's in the sink between the frames.
  Set<Clock::duration>(&SinkLog::service_every, 10s);
  FrameStreamer streamer = MakeStreamer(true, {5ms, 10s, 100ms, false, 2, 20ms});
  streamer.Start();
  const auto sender = [&](std::size_t frame) {
    return log.Read<std::thread::id>([&] { return log.sent_by.at(frame); });
  };
  const std::thread::id caller = std::this_thread::get_id();
  streamer.Update(Frame{1});
  WaitFor([&] { return FrameCount() == 3; }, "the first frame and its repeats");
  EXPECT_NE(sender(0), caller) << "the first frame of a session is the thread's";

  std::this_thread::sleep_for(50ms);
  streamer.Update(Frame{2});
  ASSERT_EQ(FrameCount(), 4u) << "sent within the call";
  EXPECT_EQ(sender(3), caller);
  EXPECT_EQ(LastFrame(), Frame{2});
  streamer.Update(Frame{3});  // within the frame interval: the thread's
  WaitFor([&] { return FrameCount() >= 7; }, "the change and its repeats");
  for (std::size_t i = 4; i < 7; ++i) EXPECT_NE(sender(i), caller) << "frame " << i;

  std::this_thread::sleep_for(50ms);
  Set(&SinkLog::caller_refused, true);
  // The thread's next call after this frame is a Service, which waits.
  Set(&SinkLog::hold_service, true);
  streamer.Update(Frame{4});
  WaitFor([&] { return LastFrame() == Frame{4}; }, "the refused frame, by the thread");
  EXPECT_NE(log.Read<std::thread::id>([&] { return log.sent_by.back(); }), caller);
  Set(&SinkLog::caller_refused, false);

  // The thread in the sink: the call leaves the frame to it, and returns.
  {
    std::unique_lock lock(log.mutex);
    log.changed.wait(lock, [&] { return log.in_service; });
  }
  const std::size_t before = FrameCount();
  streamer.Update(Frame{5});
  EXPECT_EQ(FrameCount(), before) << "the sink was the thread's";
  {
    const std::lock_guard lock(log.mutex);
    log.hold_service = false;
  }
  log.changed.notify_all();
  WaitFor([&] { return LastFrame() == Frame{5}; }, "the frame, by the thread");
  streamer.Stop();
}

// As E1.31 asks of a source: after a change the unchanged frame goes
// twice more, then only keep-alives; never two frames closer together than
// a DMX512 line could carry them.
TEST_F(FrameStreamerTest, AfterAChangeRepeatsThenKeepAlivesAtTheDmxRate) {
  FrameStreamer::Timing timing{1ms, 150ms, 100ms, true, 2, 20ms};
  FrameStreamer streamer = MakeStreamer(true, timing);
  streamer.Start();
  streamer.Update(Frame(512, 7));
  WaitFor([&] { return FrameCount() >= 5; }, "repeats and keep-alives");
  const std::vector<Clock::duration> least = {20ms, 20ms, 150ms, 150ms};
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_GE(log.sent_at[i] - log.sent_at[i - 1], least[i - 1]) << "frame " << i;
  }
  // A drag of full frames: never faster than 44 a second.
  for (int i = 0; i < 200; ++i) {
    streamer.Update(Frame(512, static_cast<std::uint8_t>(i)));
    std::this_thread::sleep_for(500us);
  }
  WaitFor([&] { return LastFrame() == Frame(512, 199); }, "the drag's last frame");
  streamer.Stop();
  for (std::size_t i = 1; i < log.sent_at.size(); ++i) {
    EXPECT_GE(log.sent_at[i] - log.sent_at[i - 1], FrameStreamer::DmxFrameTime(512))
        << "frame " << i;
  }
}

TEST(DmxFrameTime, IsTheLinesTimeForTheSlotsAndNeverBelowTheShortestPacket) {
  using std::chrono::microseconds;
  const std::pair<std::size_t, microseconds> cases[] = {
      {0, microseconds(1204)},  {4, microseconds(1204)},    {24, microseconds(1204)},
      {25, microseconds(1248)}, {512, microseconds(22676)},
  };
  for (const auto& [slots, time] : cases) {
    EXPECT_EQ(FrameStreamer::DmxFrameTime(slots), time) << slots << " slots";
  }
}

TEST_F(FrameStreamerTest, NothingIsSentAfterStopAndItCanStartAgain) {
  FrameStreamer streamer = MakeStreamer();
  streamer.Start();
  streamer.Update(Frame{1});
  WaitFor([&] { return FrameCount() >= 1; }, "a frame");
  streamer.Stop();
  const std::size_t sent = FrameCount();
  std::this_thread::sleep_for(3 * kTiming.keep_alive);
  EXPECT_EQ(FrameCount(), sent);

  streamer.Start();
  std::this_thread::sleep_for(2 * kTiming.keep_alive);
  EXPECT_EQ(FrameCount(), sent) << "a new start sends nothing before a new frame";
  streamer.Update(Frame{2});
  WaitFor([&] { return LastFrame() == Frame{2}; }, "the new frame");
}

TEST_F(FrameStreamerTest, WhileTheSinkCannotTakeAFrameOnlyTheNewestWaits) {
  log.ready = false;  // connecting, or a peer that does not read
  FrameStreamer streamer = MakeStreamer();
  streamer.Start();
  for (std::uint8_t level = 1; level <= 100; ++level) {
    streamer.Update(Frame{level});
    std::this_thread::sleep_for(200us);
  }
  std::this_thread::sleep_for(3 * kTiming.keep_alive);
  EXPECT_EQ(FrameCount(), 0u);

  const auto ready_at = Clock::now();
  Set(&SinkLog::ready, true);
  WaitFor([&] { return FrameCount() >= 1; }, "the kept frame");
  const auto sent_at = log.Read<Clock::time_point>([&] { return log.sent_at.front(); });
  streamer.Stop();
  EXPECT_EQ(log.frames.front(), Frame{100}) << "the newest frame goes first";
  std::printf("the kept frame went %.2f ms after the sink was ready\n",
              std::chrono::duration<double, std::milli>(sent_at - ready_at).count());
  // A keep-alive's wait would be 40 ms; a poll of the sink is 2 ms.
  EXPECT_LT(sent_at - ready_at, 100ms) << "it goes as soon as the sink can take it";
}

TEST_F(FrameStreamerTest, ASinkThatFailsEndsTheThreadWithOneLine) {
  log.fail = true;
  FrameStreamer streamer = MakeStreamer();
  streamer.Start();
  streamer.Update(Frame{1});
  WaitFor([&] { return log.Read<std::size_t>([&] { return log.reports.size(); }) >= 1; },
          "the report");
  for (std::uint8_t level = 0; level < 10; ++level) streamer.Update(Frame{level});
  std::this_thread::sleep_for(3 * kTiming.keep_alive);
  streamer.Stop();
  EXPECT_THAT(log.reports, ElementsAre(HasSubstr("the sink broke")));
  EXPECT_EQ(FrameCount(), 0u);
}

TEST_F(FrameStreamerTest, WithoutASinkFramesGoNowhere) {
  FrameStreamer streamer = MakeStreamer(false);
  streamer.Start();
  streamer.Update(Frame{1});
  WaitFor([&] { return log.Read<int>([&] { return log.sinks_made; }) == 1; }, "the attempt");
  streamer.Update(Frame{2});
  std::this_thread::sleep_for(5 * kTiming.keep_alive);
  streamer.Stop();
  EXPECT_EQ(log.sinks_made, 1) << "a missing output is looked for again only a second later";
  EXPECT_EQ(FrameCount(), 0u);
}

// A host's StopDevice, as a real interface's: when it returns, the newest
// level has arrived, or it waited no more than the bound and said so.
TEST_F(FrameStreamerTest, StopDeliversTheNewestFrameWithinTheBound) {
  struct Case {
    const char* name;
    bool ready;      // connected when the host stops
    bool connects;   // ...or becomes so 20 ms later
    bool confirms;   // the far end confirms what it took
    bool hopeless;   // nothing to wait for
    bool delivered;  // the newest frame went and was confirmed
    Clock::duration bound = 100ms;
  };
  const Case cases[] = {
      {"connected", true, false, true, false, true},
      {"connecting", false, true, true, false, true},
      {"never confirms", true, false, false, false, false},
      {"never connects", false, false, true, false, false},
      // A bound no machine is slow enough to reach: only waiting it out does.
      {"hopeless", false, false, true, true, false, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.events.clear();
    log.frames.clear();
    log.reports.clear();
    log.ready = c.ready;
    log.ready_from.reset();
    log.confirms = c.confirms;
    log.hopeless = c.hopeless;
    FrameStreamer streamer = MakeStreamer(true, {5ms, 40ms, c.bound});
    streamer.Start();
    if (c.ready) {
      streamer.Update(Frame{1});
      WaitFor([&] { return FrameCount() >= 1; }, "the first frame");
    }
    if (c.connects) Set(&SinkLog::ready_from, std::optional(Clock::now() + 20ms));
    streamer.Update(Frame{2});
    const auto stop_at = Clock::now();
    streamer.Stop();
    const auto took = Clock::now() - stop_at;
    std::printf("%s: the stop took %.2f ms\n", c.name,
                std::chrono::duration<double, std::milli>(took).count());

    EXPECT_LT(took, c.bound + 900ms) << "only ignoring the bound gets near this";
    if (c.hopeless) {
      EXPECT_LT(took, c.bound / 2) << "nothing was worth waiting for, yet it waited out the bound";
    }
    if (c.delivered) {
      ASSERT_THAT(log.events, ::testing::Contains("frame 2"));
      EXPECT_EQ(log.events.back(), "confirm") << "confirmed after the newest frame";
      EXPECT_THAT(log.reports, IsEmpty());
    } else {
      EXPECT_THAT(log.reports,
                  ElementsAre("the last levels did not reach the fake before the stop"));
    }
  }
}

// As E1.31 asks after any change: the session's last level goes three
// times, a frame time apart, before the stream ends, all within the stop's
// bound. One lost datagram never loses it; repeats the bound has no room
// for (a slow machine, or a long interval) go at once, still before the end.
TEST_F(FrameStreamerTest, TheLastLevelGoesWithItsRepeatsBeforeTheStreamEnds) {
  constexpr Clock::duration kBound = 100ms;
  for (const std::chrono::milliseconds repeat_interval : {20ms, 60ms}) {
    SCOPED_TRACE(repeat_interval.count());
    log.events.clear();
    log.sent_at.clear();
    Set(&SinkLog::sinks_made, 0);
    const FrameStreamer::Timing timing{1ms, 900ms, kBound, true, 2, repeat_interval};
    FrameStreamer streamer = MakeStreamer(true, timing);
    streamer.Start();
    WaitFor([&] { return log.Read<bool>([&] { return log.sinks_made > 0; }); }, "the sink");
    streamer.Update(Frame(512, 33));
    const auto stop_at = Clock::now();
    streamer.Stop();
    const auto took = Clock::now() - stop_at;
    std::printf("repeats %lld ms apart: the stop took %.2f ms\n",
                static_cast<long long>(repeat_interval.count()),
                std::chrono::duration<double, std::milli>(took).count());
    EXPECT_THAT(log.events, ElementsAre("frame 33", "frame 33", "frame 33", "confirm"));
    // A repeat comes early only when its time fell near the bound or past it.
    for (std::size_t i = 1; i < log.sent_at.size(); ++i) {
      if (log.sent_at[i - 1] + repeat_interval + 10ms < stop_at + kBound) {
        EXPECT_GE(log.sent_at[i] - log.sent_at[i - 1], repeat_interval) << "frame " << i;
      }
    }
    EXPECT_THAT(log.reports, IsEmpty());
    EXPECT_LT(took, 1s) << "the bound is 100 ms: only ignoring it gets near this";
  }
}

// Making the sink may be slow (a module's first load, a state file on a
// slow disk): the stop's bound is for delivery, so a session that starts,
// sets and stops at once still delivers its level.
TEST_F(FrameStreamerTest, ASlowSinkStillGetsTheLevelOfASessionThatStopsAtOnce) {
  log.making = 300ms;
  FrameStreamer streamer = MakeStreamer(true, {5ms, 40ms, 100ms});
  streamer.Start();
  streamer.Update(Frame{5});
  const auto stop_at = Clock::now();
  streamer.Stop();
  const auto took = Clock::now() - stop_at;
  std::printf("the stop took %.2f ms\n", std::chrono::duration<double, std::milli>(took).count());
  EXPECT_THAT(log.events, ElementsAre("frame 5", "confirm"));
  EXPECT_THAT(log.reports, IsEmpty());
  EXPECT_LT(took, 2s) << "a set-up of 300 ms and a bound of 100 ms: only a hang gets near this";
}

// A far end that answers late while connecting (a daemon on a busy
// machine) still gets the level: from when the sink is ready, delivery has
// the whole bound again. Never more than that: one that never confirms
// ends the stop within twice the bound.
TEST_F(FrameStreamerTest, ASinkReadyLateInTheBoundStillHasTheBoundToDeliver) {
  // A long bound, so that a busy machine's thread, woken late, still finds
  // the sink ready inside it: ready half way through, confirmed 0.7 s later,
  // past the bound counted from the stop.
  constexpr Clock::duration kBound = 1s;
  struct Case {
    const char* name;
    bool confirms;
  };
  for (const Case c : {Case{"confirmed", true}, Case{"never confirmed", false}}) {
    SCOPED_TRACE(c.name);
    log.events.clear();
    log.reports.clear();
    Set(&SinkLog::ready_from, std::optional<Clock::time_point>());
    Set(&SinkLog::ready, false);
    Set(&SinkLog::confirms, c.confirms);
    Set(&SinkLog::confirm_after, Clock::duration(700ms));
    FrameStreamer streamer = MakeStreamer(true, {5ms, 40ms, kBound});
    streamer.Start();
    streamer.Update(Frame{9});
    const auto stop_at = Clock::now();
    Set(&SinkLog::ready_from, std::optional<Clock::time_point>(stop_at + kBound / 2));
    streamer.Stop();
    const auto took = Clock::now() - stop_at;
    std::printf("%s: the stop took %.2f ms\n", c.name,
                std::chrono::duration<double, std::milli>(took).count());
    EXPECT_THAT(log.events, ElementsAre("frame 9", "confirm"));
    if (c.confirms) {
      EXPECT_THAT(log.reports, IsEmpty());
    } else {
      EXPECT_THAT(log.reports, ElementsAre(HasSubstr("did not reach")));
      EXPECT_GE(took, kBound * 3 / 2) << "the bound from when it was ready was not waited for";
    }
    EXPECT_LT(took, 5 * kBound) << "at most twice the bound: only a hang gets near this";
  }
}

#if !defined(_WIN32)
// Several outputs stop side by side as the process ends, by one bound: two
// whose far ends never answer wait out the bound once between them, not
// once each. (On Windows the system has ended the threads by then, and the
// exiting thread delivers for each output by the same stop time.)
TEST_F(FrameStreamerTest, OutputsStopSideBySideAtTheExitByOneBound) {
  Set(&SinkLog::ready, false);
  std::vector<std::unique_ptr<Output>> outputs;
  for (int i = 0; i < 2; ++i) {
    outputs.push_back(std::make_unique<FrameStreamer>(Factory(), kTiming, Reports()));
  }
  MultiOutput both(std::move(outputs));
  both.Start();
  both.Update(Frame{7});
  WaitFor([&] { return log.Read<int>([&] { return log.sinks_made; }) == 2; }, "both sinks");
  const Clock::time_point stop_at = Clock::now();
  both.StopAtExit(stop_at);
  const Clock::duration took = Clock::now() - stop_at;
  std::printf("two outputs stopped in %.1f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_GE(took, kTiming.final_delivery) << "the bound was not waited for";
  EXPECT_LT(took, kTiming.final_delivery * 19 / 10) << "the bounds added up";
}
#endif

// A send that fails is told at once, however soon after the last report:
// the sink tries again a second later and is ready for a moment then, so a
// report that waited would never show it.
TEST_F(FrameStreamerTest, ASendThatFailsIsToldAtOnce) {
  Set(&SinkLog::sends_fail, true);
  const auto status = std::make_shared<OutputStatus>("fake", "setting up");
  FrameStreamer streamer(Factory(), kTiming, Reports(), nullptr, status);
  streamer.Start();
  streamer.Update(Frame{1});
  WaitFor([&] { return status->Take().report.problem == "cannot send"; }, "the failed send told");
}

// Each output says a line that stays true once, whatever the others say:
// two outputs whose far ends never answer each say it once in ten sessions.
TEST_F(FrameStreamerTest, EachOutputSaysItsOwnLinesOnce) {
  Set(&SinkLog::ready, false);
  LastSaid said;
  for (int session = 0; session < 10; ++session) {
    std::vector<std::unique_ptr<Output>> outputs;
    for (const char* kind : {"OLA", "Art-Net"}) {
      outputs.push_back(std::make_unique<FrameStreamer>(
          Factory(true, std::string("the ") + kind), kTiming, Reports(), &said,
          std::make_shared<OutputStatus>(kind, "setting up")));
    }
    MultiOutput both(std::move(outputs));
    both.Start();
    both.Update(Frame{7});
    both.Stop();
  }
  EXPECT_THAT(log.reports, ::testing::UnorderedElementsAre(
                               "the last levels did not reach the OLA before the stop",
                               "the last levels did not reach the Art-Net before the stop"));
}

// A sink whose call throws is destroyed as the thread ends: by then the
// streamer no longer knows it, so nothing (a fork's child, the exit) can
// reach it half destroyed.
TEST_F(FrameStreamerTest, ASinkThatThrowsIsUnknownBeforeItIsDestroyed) {
  Set(&SinkLog::fail, true);
  FrameStreamer streamer = MakeStreamer();
  Set(&SinkLog::on_destroy, std::function<void()>([&] { streamer.AbandonAfterFork(); }));
  streamer.Start();
  streamer.Update(Frame{1});
  WaitFor([&] { return log.Read<std::size_t>([&] { return log.reports.size(); }) >= 1; },
          "the report");
  streamer.Stop();
  Set(&SinkLog::on_destroy, std::function<void()>());
  EXPECT_EQ(log.reached_while_destroyed, 0);
  EXPECT_THAT(log.reports, ElementsAre(HasSubstr("the sink broke")));
}

TEST_F(FrameStreamerTest, DestroyingWithoutStopEndsTheThread) {
  {
    FrameStreamer streamer = MakeStreamer();
    streamer.Start();
    streamer.Update(Frame{1});
  }
  const std::size_t sent = FrameCount();
  std::this_thread::sleep_for(2 * kTiming.keep_alive);
  EXPECT_EQ(FrameCount(), sent);
}

}  // namespace
}  // namespace q7341d
