#include "app/state/async/when_all.h"

#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using qirvo::async::FakeTime;
using qirvo::async::whenAll;
using qirvo::test::failAfter;
using qirvo::test::startProbe;
using qirvo::test::valueAfter;

namespace {


QCoro::Task<> stepAfter(FakeTime& time, std::chrono::milliseconds delay, std::vector<int>& done, int id) {
  co_await qirvo::async::sleepFor(time, delay);
  done.push_back(id);
}

}  // namespace

TEST(WhenAllTest, ValuesComeInTaskOrderWhateverOrderTheyFinish) {
  FakeTime time;
  std::vector<QCoro::Task<int>> tasks;
  tasks.push_back(valueAfter(time, 30ms, 1));
  tasks.push_back(valueAfter(time, 10ms, 2));
  tasks.push_back(valueAfter(time, 20ms, 3));
  auto p = startProbe(whenAll(std::move(tasks)));
  time.advance(29ms);
  EXPECT_FALSE(p.done());
  time.advance(1ms);
  ASSERT_TRUE(p.succeeded());
  EXPECT_EQ(p.value(), (std::vector<int>{1, 2, 3}));
}

TEST(WhenAllTest, WaitsForAllThenReportsTheFirstFailureInTime) {
  FakeTime time;
  std::vector<QCoro::Task<int>> tasks;
  tasks.push_back(failAfter(time, 20ms, "second to fail"));
  tasks.push_back(failAfter(time, 10ms, "first to fail"));
  tasks.push_back(valueAfter(time, 30ms, 3));
  auto p = startProbe(whenAll(std::move(tasks)));
  time.advance(25ms);
  EXPECT_FALSE(p.done());  // the last task still runs
  time.advance(5ms);
  ASSERT_TRUE(p.failed<std::runtime_error>());
  try {
    std::rethrow_exception(p.error());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first to fail");
  }
}

TEST(WhenAllTest, VoidTasksAndEmptyLists) {
  FakeTime time;
  std::vector<int> done;
  std::vector<QCoro::Task<>> tasks;
  tasks.push_back(stepAfter(time, 5ms, done, 1));
  tasks.push_back(stepAfter(time, 1ms, done, 2));
  auto p = startProbe(whenAll(std::move(tasks)));
  time.advance(5ms);
  EXPECT_TRUE(p.succeeded());
  EXPECT_EQ(done, (std::vector<int>{2, 1}));

  auto none = startProbe(whenAll(std::vector<QCoro::Task<int>>{}));
  EXPECT_TRUE(none.succeeded());
  EXPECT_TRUE(none.value().empty());
  EXPECT_TRUE(startProbe(whenAll(std::vector<QCoro::Task<>>{})).succeeded());
}

TEST(WhenAllTest, StopEndsTheWaitAndStopsWorkMadeFromTheToken) {
  using qirvo::async::CancellableWork;
  using qirvo::async::CancelledError;
  FakeTime time;
  // Given tasks: the stop ends the wait at once.
  {
    std::stop_source stop;
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(valueAfter(time, 10ms, 1));
    tasks.push_back(valueAfter(time, 1s, 2));
    auto p = startProbe(whenAll(std::move(tasks), stop.get_token()));
    time.advance(10ms);
    EXPECT_FALSE(p.done());
    stop.request_stop();
    time.flush();
    EXPECT_TRUE(p.failed<CancelledError>());
    time.advance(1s);  // the task that ran on ends harmlessly
  }
  // Work from a token: the first failure stops the rest, whose end is awaited.
  {
    std::vector<int> stopped;
    auto sleeper = [&](int id, std::chrono::milliseconds delay) -> CancellableWork<int> {
      return [&time, &stopped, id, delay](std::stop_token stop) -> QCoro::Task<int> {
        try {
          co_await qirvo::async::sleepFor(time, delay, stop);
        } catch (const CancelledError&) {
          stopped.push_back(id);
          throw;
        }
        co_return id;
      };
    };
    std::vector<CancellableWork<int>> work;
    work.push_back(sleeper(1, 10ms));
    work.push_back([&time](std::stop_token) { return failAfter(time, 20ms, "probe refused"); });
    work.push_back(sleeper(3, 1h));
    auto p = startProbe(whenAll(std::move(work)));
    time.advance(20ms);
    ASSERT_TRUE(p.failed<std::runtime_error>());
    EXPECT_FALSE(p.failed<CancelledError>()) << "the first failure, not the stops it caused";
    EXPECT_EQ(stopped, std::vector<int>{3});
    EXPECT_EQ(time.pendingTimerCount(), 0u);
  }
  // Work from a token: an outside stop reaches every piece.
  {
    std::stop_source stop;
    std::vector<CancellableWork<void>> work;
    int ended = 0;
    for (int i = 0; i < 2; ++i)
      work.push_back([&time, &ended](std::stop_token s) -> QCoro::Task<> {
        try {
          co_await qirvo::async::sleepFor(time, 1h, s);
        } catch (const CancelledError&) {
          ++ended;
          throw;
        }
      });
    auto p = startProbe(whenAll(std::move(work), stop.get_token()));
    time.advance(1s);
    stop.request_stop();
    time.flush();
    EXPECT_TRUE(p.failed<CancelledError>());
    EXPECT_EQ(ended, 2);
  }
}
