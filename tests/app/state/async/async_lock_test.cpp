#include "app/state/async/async_lock.h"

#include "app/state/async/call_soon.h"
#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using qirvo::async::AsyncLock;
using qirvo::async::FakeTime;
using qirvo::async::sleepFor;
using qirvo::test::startProbe;

namespace {

struct Trace {
  std::vector<std::string> events;
  int inside = 0;
  int maxInside = 0;
};

// Holds the lock across a suspension, as a write-and-flush does.
QCoro::Task<> critical(AsyncLock& lock, FakeTime& time, Trace& trace, std::string name, std::chrono::milliseconds hold) {
  auto guard = co_await lock.lock();
  trace.maxInside = std::max(trace.maxInside, ++trace.inside);
  trace.events.push_back("enter " + name);
  co_await sleepFor(time, hold);
  trace.events.push_back("exit " + name);
  --trace.inside;
}

}  // namespace

TEST(AsyncLockTest, WaitersRunOneAtATimeInArrivalOrder) {
  FakeTime time;
  AsyncLock lock;
  Trace trace;
  // Hold times differ so that a lock handing over by "who wakes first" would reorder.
  std::vector<qirvo::test::AsyncProbe<void>> probes;
  probes.push_back(startProbe(critical(lock, time, trace, "a", 50ms)));
  probes.push_back(startProbe(critical(lock, time, trace, "b", 10ms)));
  probes.push_back(startProbe(critical(lock, time, trace, "c", 30ms)));
  EXPECT_EQ(lock.waiterCount(), 2u);

  time.advance(20ms);
  // A caller arriving while others wait queues behind them.
  probes.push_back(startProbe(critical(lock, time, trace, "d", 1ms)));
  time.advance(200ms);

  for (auto& p : probes) EXPECT_TRUE(p.succeeded());
  EXPECT_EQ(trace.events, (std::vector<std::string>{"enter a", "exit a", "enter b", "exit b", "enter c", "exit c",
                                                    "enter d", "exit d"}));
  EXPECT_EQ(trace.maxInside, 1);
  EXPECT_FALSE(lock.isLocked());
}

namespace {

QCoro::Task<> record(AsyncLock& lock, std::vector<std::string>& order, std::string name) {
  auto guard = co_await lock.lock();
  order.push_back(name);
}

}  // namespace

TEST(AsyncLockTest, ReleaseHandsOverThroughTheEventLoopAndNobodyBargesIn) {
  AsyncLock lock;
  std::vector<std::string> order;
  auto acquire = lock.lock();
  ASSERT_TRUE(acquire.await_ready());  // free: taken at once
  AsyncLock::Guard guard = acquire.await_resume();

  auto waiter = startProbe(record(lock, order, "waiter"));
  guard.release();
  // Handed to the waiter, which has not run yet: the releasing code finishes first.
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(lock.isLocked());
  EXPECT_FALSE(lock.lock().await_ready());
  auto newcomer = startProbe(record(lock, order, "newcomer"));

  qirvo::async::drainPostedCalls();
  EXPECT_EQ(order, (std::vector<std::string>{"waiter", "newcomer"}));
  EXPECT_TRUE(waiter.succeeded());
  EXPECT_TRUE(newcomer.succeeded());
  EXPECT_FALSE(lock.isLocked());
}

TEST(AsyncLockTest, RunReleasesTheLockWhenTheBodyThrows) {
  AsyncLock lock;
  std::vector<std::string> order;
  auto failing = startProbe(lock.run([]() -> QCoro::Task<int> {
    throw std::runtime_error("write failed");
    co_return 0;
  }));
  auto next = startProbe(lock.run([&order]() -> QCoro::Task<int> {
    order.push_back("next");
    co_return 7;
  }));
  qirvo::async::drainPostedCalls();
  EXPECT_TRUE(failing.failed<std::runtime_error>());
  ASSERT_TRUE(next.succeeded());
  EXPECT_EQ(next.value(), 7);
  EXPECT_EQ(order, std::vector<std::string>{"next"});
  EXPECT_FALSE(lock.isLocked());
}

TEST(AsyncLockTest, MovedGuardReleasesOnce) {
  AsyncLock lock;
  auto acquire = lock.lock();
  ASSERT_TRUE(acquire.await_ready());
  AsyncLock::Guard a = acquire.await_resume();
  AsyncLock::Guard b = std::move(a);
  EXPECT_FALSE(a.ownsLock());
  a.release();  // no effect: b still holds it
  EXPECT_TRUE(lock.isLocked());
  b.release();
  EXPECT_FALSE(lock.isLocked());
}
