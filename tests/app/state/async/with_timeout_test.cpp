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
