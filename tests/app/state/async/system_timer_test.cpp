// The QTimer-backed factory against a real event loop, with short timers.
#include "app/state/async/clock.h"
#include "app/state/async/timer_factory.h"
#include "tests/support/async_probe.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using qirvo::async::SystemTimerFactory;
using qirvo::async::Timer;

using qirvo::test::spinUntil;

TEST(SystemTimerFactoryTest, SingleShotRepeatingAndCancel) {
  SystemTimerFactory timers;
  const auto start = timers.clock().monotonicNow();
  bool once = false;
  auto single = timers.singleShot(5ms, [&] { once = true; });
  int ticks = 0;
  std::unique_ptr<Timer> repeating;
  repeating = timers.repeating(2ms, [&] {
    if (++ticks == 3) repeating.reset();  // destroyed inside its own callback
  });
  int cancelledRuns = 0;
  auto cancelled = timers.singleShot(1ms, [&] { ++cancelledRuns; });
  cancelled->cancel();

  ASSERT_TRUE(spinUntil([&] { return once && ticks >= 3; }));
  EXPECT_GE(timers.clock().monotonicNow() - start, 5ms);
  EXPECT_FALSE(single->isActive());
  spinUntil([] { return false; }, 20ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(cancelledRuns, 0);
}

TEST(SystemTimerFactoryTest, SleepForResumesOnTheEventLoop) {
  SystemTimerFactory timers;
  bool resumed = false;
  auto task = [](SystemTimerFactory& t, bool& flag) -> QCoro::Task<> {
    co_await qirvo::async::sleepFor(t, 3ms);
    flag = true;
  }(timers, resumed);
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(spinUntil([&] { return resumed; }));
}

TEST(SystemClockTest, WallClockIsNow) {
  qirvo::async::SystemClock clock;
  EXPECT_LE(std::abs(clock.currentMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()), 1000);
  EXPECT_EQ(clock.currentDateTimeUtc().timeSpec(), Qt::UTC);
}
