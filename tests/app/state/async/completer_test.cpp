#include "app/state/async/completer.h"

#include "app/state/async/call_soon.h"
#include "tests/support/async_probe.h"

#include <gtest/gtest.h>

#include <stdexcept>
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
