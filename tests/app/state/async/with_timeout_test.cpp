#include "app/state/async/with_timeout.h"

#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using qirvo::async::Completer;
using qirvo::async::FakeTime;
using qirvo::async::Outcome;
using qirvo::async::TimeoutError;
using qirvo::async::withTimeout;
using qirvo::async::withTimeoutWarning;
using qirvo::test::failAfter;
using qirvo::test::startProbe;
using qirvo::test::valueAfter;

namespace {


}  // namespace

TEST(WithTimeoutTest, ResultInTimeCancelsTheTimer) {
  FakeTime time;
  auto p = startProbe(withTimeout(time, valueAfter(time, 40ms, 5), 100ms));
  time.advance(40ms);
  ASSERT_TRUE(p.succeeded());
  EXPECT_EQ(p.value(), 5);
  EXPECT_EQ(time.pendingTimerCount(), 0u);
}

TEST(WithTimeoutTest, FiresAtTheLimitAndTheLateCallbackGetsWhatCameAfter) {
  struct Case {
    const char* name;
    bool lateFails;
  };
  for (const Case& c : {Case{"late value", false}, Case{"late failure", true}}) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    std::optional<Outcome<int>> late;
    auto work = c.lateFails ? failAfter(time, 250ms, "broken pipe") : valueAfter(time, 250ms, 9);
    auto p = startProbe(withTimeout(time, std::move(work), 100ms, {.onLate = [&](Outcome<int> o) { late = o; }}));
    time.advance(99ms);
    EXPECT_FALSE(p.done());
    time.advance(1ms);
    ASSERT_TRUE(p.failed<TimeoutError>());
    try {
      std::rethrow_exception(p.error());
    } catch (const TimeoutError& e) {
      EXPECT_EQ(e.duration(), 100ms);
    }
    EXPECT_FALSE(late);
    time.advance(150ms);
    ASSERT_TRUE(late);
    if (c.lateFails) {
      EXPECT_TRUE(late->hasError());
    } else {
      EXPECT_EQ(late->value(), 9);
    }
  }
}

TEST(WithTimeoutTest, OnTimeoutSuppliesTheResult) {
  FakeTime time;
  auto p = startProbe(withTimeout(time, valueAfter(time, 1s, 1), 30ms, {.onTimeout = [] { return -1; }}));
  time.advance(30ms);
  ASSERT_TRUE(p.succeeded());
  EXPECT_EQ(p.value(), -1);
  time.advance(1s);  // the work, which cannot be stopped, ends too
}

TEST(WithTimeoutTest, FailureInTimePassesThrough) {
  FakeTime time;
  bool lateCalled = false;
  auto p = startProbe(
      withTimeout(time, failAfter(time, 10ms, "refused"), 100ms, {.onLate = [&](Outcome<int>) { lateCalled = true; }}));
  time.advance(500ms);
  EXPECT_TRUE(p.failed<std::runtime_error>());
  EXPECT_FALSE(p.failed<TimeoutError>());
  EXPECT_FALSE(lateCalled);
}

// A pending request: the reply completes a completer that may never be completed.
TEST(WithTimeoutWarningTest, LateFunctionRunsThreeHundredMsAfterTheTimeOutOnlyWhenItFired) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> replyAfter;  // none: no reply at all
    std::optional<int> expected;
    bool lateRuns;
  };
  const Case cases[] = {
      {"reply in time", 20ms, 42, false},
      {"no reply", std::nullopt, std::nullopt, true},
      {"reply after the time-out", 150ms, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    Completer<std::optional<int>> reply;
    bool markedTimedOut = false;
    std::optional<std::chrono::milliseconds> lateAt;
    auto p = startProbe(withTimeoutWarning(
        time, reply.future(),
        [&]() -> std::optional<int> {
          markedTimedOut = true;
          return std::nullopt;
        },
        100ms, [&] { lateAt = time.elapsed(); }));
    std::unique_ptr<qirvo::async::Timer> replier;
    if (c.replyAfter) replier = time.singleShot(*c.replyAfter, [&] { reply.complete(42); });

    time.advance(1s);
    ASSERT_TRUE(p.succeeded());
    EXPECT_EQ(p.value(), c.expected);
    EXPECT_EQ(markedTimedOut, !c.expected.has_value());
    EXPECT_EQ(lateAt.has_value(), c.lateRuns);
    if (c.lateRuns) {
      EXPECT_EQ(*lateAt, 400ms);
    }
    EXPECT_EQ(time.pendingTimerCount(), 0u);
  }
}

TEST(WithTimeoutWarningTest, TheWorksOwnTimeoutErrorIsNotTakenForTheLimit) {
  FakeTime time;
  bool onTimeoutCalled = false;
  bool lateCalled = false;
  auto inner = [](FakeTime& t) -> QCoro::Task<int> {
    co_await qirvo::async::sleepFor(t, 10ms);
    throw TimeoutError("Core IPC send timed out", 15s);
  };
  auto p = startProbe(withTimeoutWarning(
      time, inner(time),
      [&] {
        onTimeoutCalled = true;
        return 0;
      },
      100ms, [&] { lateCalled = true; }));
  time.advance(1s);
  ASSERT_TRUE(p.failed<TimeoutError>());
  try {
    std::rethrow_exception(p.error());
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Core IPC send timed out");
  }
  EXPECT_FALSE(onTimeoutCalled);
  EXPECT_FALSE(lateCalled);
}

// What the time-out ends: work made from a stop token sees the stop, a future is
// let go; the frames of both are gone once the time-out has fired.
TEST(WithTimeoutTest, TheTimeOutStopsWhatItTimedOut) {
  FakeTime time;
  Completer<int> never;  // kept, never settled: the stuck awaitable
  auto frameGone = std::make_shared<bool>(false);
  std::optional<bool> sawStop;
  struct FrameMark {
    std::shared_ptr<bool> gone;
    ~FrameMark() { *gone = true; }
  };
  auto work = [&, frameGone](std::stop_token stop) -> QCoro::Task<int> {
    FrameMark mark{frameGone};
    try {
      co_await qirvo::async::sleepFor(time, 10s, stop);
    } catch (const qirvo::async::CancelledError&) {
      sawStop = stop.stop_requested();
      throw;
    }
    co_return 1;
  };
  std::optional<Outcome<int>> late;
  auto p = startProbe(withTimeout(time, work, 100ms, {.onLate = [&](Outcome<int> o) { late = o; }}));
  auto f = startProbe(withTimeout(time, never.future(), 100ms));
  EXPECT_EQ(never.waiterCount(), 1u);
  time.advance(99ms);
  EXPECT_FALSE(p.done());
  EXPECT_FALSE(*frameGone);
  time.advance(1ms);
  EXPECT_TRUE(p.failed<TimeoutError>());
  EXPECT_TRUE(f.failed<TimeoutError>());
  EXPECT_EQ(sawStop, true) << "the work's token is stopped at the time-out";
  EXPECT_TRUE(*frameGone) << "the stopped work ended";
  ASSERT_TRUE(late) << "its end is the late outcome";
  EXPECT_TRUE(late->hasError());
  EXPECT_EQ(never.waiterCount(), 0u) << "the future is no longer waited on";
  EXPECT_EQ(time.pendingTimerCount(), 0u) << "the work's own timer went with it";

  // Work that ends in time gives its value and is never stopped.
  auto inTime = startProbe(withTimeout(
      time, [&](std::stop_token stop) -> QCoro::Task<int> {
        co_await qirvo::async::sleepFor(time, 10ms, stop);
        co_return stop.stop_requested() ? -1 : 5;
      },
      100ms));
  time.advance(10ms);
  ASSERT_TRUE(inTime.succeeded());
  EXPECT_EQ(inTime.value(), 5);
}

TEST(WithTimeoutTest, AFutureWhoseLateOutcomeIsWantedIsStillAwaited) {
  FakeTime time;
  Completer<int> reply;
  std::optional<Outcome<int>> late;
  auto p = startProbe(withTimeout(time, reply.future(), 100ms, {.onLate = [&](Outcome<int> o) { late = o; }}));
  time.advance(100ms);
  EXPECT_TRUE(p.failed<TimeoutError>());
  EXPECT_EQ(reply.waiterCount(), 1u);
  reply.complete(3);
  time.flush();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->value(), 3);
}
