#include "app/state/async/fake_time.h"

#include "tests/support/async_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using qirvo::async::FakeTime;
using qirvo::async::Timer;

TEST(FakeTimeTest, FiresDueTimersInOrderWithTheClockAtEachDueTime) {
  FakeTime time;
  std::vector<std::string> fired;
  auto record = [&](std::string name) {
    return [&fired, &time, name] { fired.push_back(name + "@" + std::to_string(time.elapsed().count())); };
  };
  auto late = time.singleShot(30ms, record("late"));
  auto tieA = time.singleShot(10ms, record("tieA"));
  auto tieB = time.singleShot(10ms, record("tieB"));
  auto beyond = time.singleShot(101ms, record("beyond"));
  // A timer created by a callback fires in the same step when it falls due within it.
  std::unique_ptr<Timer> chained;
  auto parent = time.singleShot(20ms, [&] {
    record("parent")();
    chained = time.singleShot(5ms, record("child"));
  });
  time.advance(100ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"tieA@10", "tieB@10", "parent@20", "child@25", "late@30"}));
  EXPECT_EQ(time.elapsed(), 100ms);
  EXPECT_TRUE(beyond->isActive());
  EXPECT_FALSE(late->isActive());
  EXPECT_EQ(time.nextDueIn(), 1ms);
}

TEST(FakeTimeTest, RepeatingTimersAndCancellation) {
  FakeTime time;
  int ticks = 0;
  std::unique_ptr<Timer> ticker;
  ticker = time.repeating(10ms, [&] {
    if (++ticks == 3) ticker->cancel();  // from inside its own callback
  });
  int cancelledRuns = 0;
  auto cancelled = time.singleShot(5ms, [&] { ++cancelledRuns; });
  cancelled->cancel();
  int droppedRuns = 0;
  (void)time.singleShot(5ms, [&] { ++droppedRuns; });  // handle dropped at once: cancelled
  time.advance(100ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(cancelledRuns, 0);
  EXPECT_EQ(droppedRuns, 0);
  EXPECT_EQ(time.pendingTimerCount(), 0u);
}

TEST(FakeTimeTest, CallbackMayDestroyItsOwnHandle) {
  FakeTime time;
  std::unique_ptr<Timer> self;
  std::string capture = "still here";
  std::string seen;
  self = time.singleShot(1ms, [&, capture] {
    self.reset();
    seen = capture;  // the callback's captures outlive the reset
  });
  time.advance(1ms);
  EXPECT_EQ(seen, "still here");
}

TEST(FakeTimeTest, WallAndMonotonicClocksMoveTogether) {
  FakeTime time;
  const auto wall0 = time.currentMSecsSinceEpoch();
  const auto mono0 = time.monotonicNow();
  time.advance(1500ms);
  EXPECT_EQ(time.currentMSecsSinceEpoch() - wall0, 1500);
  EXPECT_EQ(time.monotonicNow() - mono0, 1500ms);
  // A wall-clock jump does not move timers.
  bool fired = false;
  auto t = time.singleShot(10ms, [&] { fired = true; });
  time.setWallTime(QDateTime::fromString("2030-05-01T00:00:00Z", Qt::ISODate));
  EXPECT_EQ(time.currentDateTimeUtc().date(), QDate(2030, 5, 1));
  EXPECT_FALSE(fired);
  time.advance(10ms);
  EXPECT_TRUE(fired);
}

TEST(FakeTimeTest, SleepResumesTheCoroutineWhenTimeHasPassed) {
  FakeTime time;
  auto p = qirvo::test::startProbe([](FakeTime& t) -> QCoro::Task<int> {
    co_await qirvo::async::sleepFor(t, 2s);
    co_await qirvo::async::sleepFor(t, 0ms);
    co_return static_cast<int>(t.elapsed().count());
  }(time));
  time.advance(1999ms);
  EXPECT_FALSE(p.done());
  time.advance(1ms);
  ASSERT_TRUE(p.succeeded());
  EXPECT_EQ(p.value(), 2000);
}
