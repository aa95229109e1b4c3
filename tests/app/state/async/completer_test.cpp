#include "app/state/async/completer.h"

#include "app/state/async/call_soon.h"
#include "tests/support/async_probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

using qirvo::async::Completer;
using qirvo::async::drainPostedCalls;
using qirvo::async::ScopedErrorSink;
using qirvo::test::startProbe;

namespace {

template <typename T>
QCoro::Task<T> awaitFuture(qirvo::async::Future<T> f) {
  co_return co_await f;
}

struct SinkRecorder {
  std::vector<std::string> lines;
  ScopedErrorSink scope{[this](std::exception_ptr e, const std::string& source) {
    lines.push_back(source + ": " + qirvo::async::describeException(e));
  }};
};

}  // namespace

TEST(CompleterTest, SettlesOnceAndWakesEveryWaiterAfterTheCompletingCodeReturns) {
  Completer<int> c;
  auto a = startProbe(awaitFuture(c.future()));
  auto b = startProbe(awaitFuture(c.future()));
  EXPECT_TRUE(c.complete(1));
  EXPECT_FALSE(c.complete(2));
  EXPECT_FALSE(c.completeError(std::runtime_error("late")));
  // Not resumed inside complete(): a caller that completes while walking its own
  // bookkeeping is not re-entered.
  EXPECT_FALSE(a.done());
  drainPostedCalls();
  ASSERT_TRUE(a.succeeded());
  ASSERT_TRUE(b.succeeded());
  EXPECT_EQ(a.value(), 1);
  EXPECT_EQ(b.value(), 1);
  // Awaiting a settled future does not suspend.
  auto late = startProbe(awaitFuture(c.future()));
  EXPECT_TRUE(late.succeeded());
  ASSERT_NE(c.future().outcome(), nullptr);
  EXPECT_EQ(c.future().outcome()->value(), 1);
}

TEST(CompleterTest, FailureReachesWaitersAsTheException) {
  SinkRecorder sink;
  {
    Completer<void> c;
    auto p = startProbe(awaitFuture(c.future()));
    c.completeError(std::runtime_error("core start failed"));
    drainPostedCalls();
    EXPECT_TRUE(p.failed<std::runtime_error>());
  }
  EXPECT_TRUE(sink.lines.empty());  // awaited, so handled
}

TEST(CompleterTest, UnobservedFailureIsReportedUnlessMarkedHandled) {
  SinkRecorder sink;
  { Completer<int>().completeError(std::runtime_error("nobody listened")); }
  {
    Completer<int> c;
    c.completeError(std::runtime_error("interrupted"));
    c.markHandled();
  }
  {
    Completer<int> c;
    c.completeError(std::runtime_error("read synchronously"));
    EXPECT_TRUE(c.future().outcome()->hasError());
  }
  { Completer<int>().complete(3); }
  EXPECT_EQ(sink.lines, std::vector<std::string>{"Completer: nobody listened"});
}

TEST(CompleterTest, CopiesShareOneResult) {
  Completer<std::string> c;
  Completer<std::string> copy = c;
  EXPECT_TRUE(copy == c);
  EXPECT_FALSE(c.isCompleted());
  copy.complete("reply");
  EXPECT_TRUE(c.isCompleted());
  EXPECT_FALSE(c.complete("other"));
  EXPECT_EQ(c.future().outcome()->value(), "reply");
}

TEST(CompleterTest, DroppedUnsettledBreaksThePromiseForItsWaiters) {
  SinkRecorder sink;
  std::optional<qirvo::async::Future<int>> kept;
  std::optional<qirvo::test::AsyncProbe<int>> waiting;
  {
    Completer<int> c;
    Completer<int> copy = c;
    waiting.emplace(startProbe(awaitFuture(c.future())));
    kept = c.future();
    c = Completer<int>();  // one handle gone: the other can still settle it
    drainPostedCalls();
    EXPECT_FALSE(waiting->done());
  }  // the last handle goes without a result
  drainPostedCalls();
  ASSERT_TRUE(waiting->done()) << "the waiter is not left suspended for ever";
  EXPECT_TRUE(waiting->failed<qirvo::async::BrokenPromiseError>());
  ASSERT_TRUE(kept->isReady()) << "a future awaited later sees the same";
  EXPECT_THROW(kept->outcome()->value(), qirvo::async::BrokenPromiseError);

  {
    Completer<void> nobodyWaits;
  }
  EXPECT_TRUE(sink.lines.empty()) << "a broken promise is the waiters' error, not a lost failure";
}

TEST(CompleterTest, WaitUntilAStopIsTakenOffTheResult) {
  Completer<int> c;
  std::stop_source stop;
  auto waiting = startProbe([](qirvo::async::Future<int> f, std::stop_token s) -> QCoro::Task<int> {
    co_return co_await f.until(s);
  }(c.future(), stop.get_token()));
  EXPECT_EQ(c.waiterCount(), 1u);
  stop.request_stop();
  EXPECT_FALSE(waiting.done()) << "resumed through the event loop, not inside request_stop()";
  EXPECT_EQ(c.waiterCount(), 0u);
  drainPostedCalls();
  EXPECT_TRUE(waiting.failed<qirvo::async::CancelledError>());
  c.complete(1);  // too late for the stopped waiter; nothing resumes twice
  drainPostedCalls();

  // Settled before the stop: the value wins.
  Completer<int> settled;
  std::stop_source late;
  auto first = startProbe([](qirvo::async::Future<int> f, std::stop_token s) -> QCoro::Task<int> {
    co_return co_await f.until(s);
  }(settled.future(), late.get_token()));
  settled.complete(7);
  late.request_stop();
  drainPostedCalls();
  ASSERT_TRUE(first.succeeded());
  EXPECT_EQ(first.value(), 7);
}
