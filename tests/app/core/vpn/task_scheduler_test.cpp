/*
 * Drives TaskScheduler on a fake clock and counts task runs to pin down its rhythm: a pass runs at
 * once, and the next is armed one second after the pass ends. The tests place schedule and stop
 * before, during and between passes, using a gate to hold a pass open. Runs are recorded in order,
 * so both the count and the sequence can be checked.
 */
#include "app/core/vpn/task_scheduler.h"

#include <gtest/gtest.h>

#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

namespace qirvo::core {
namespace {

using namespace std::chrono_literals;

class TaskSchedulerTest : public ::testing::Test {
 protected:
  // The log buffer is shared between tests, so old lines could satisfy a later search.
  void SetUp() override { shell::viewerLogBuffer().clear(); }

  // A task that counts its runs under a name.
  TaskScheduler::Task counting(std::string name) {
    return [this, name]() -> QCoro::Task<> {
      runs.push_back(name);
      co_return;
    };
  }
  // A task that waits at the gate until the test opens it.
  TaskScheduler::Task gated() {
    return [this]() -> QCoro::Task<> {
      runs.push_back("gated");
      // The local keeps the future in the coroutine frame during the wait. A completed gate lets
      // later passes straight through.
      auto f = gate.future();
      co_await f;
    };
  }
  // Advancing by zero runs what is due now without using up any of the one-second rest.
  void settle() { time.advance(0ms); }
  int count(const std::string& name) const { return static_cast<int>(std::count(runs.begin(), runs.end(), name)); }

  async::FakeTime time;
  TaskScheduler scheduler{time};
  std::vector<std::string> runs;
  async::Completer<void> gate;
};

TEST_F(TaskSchedulerTest, OnePassAtOnceThenOneSecondOfRestBetweenPasses) {
  scheduler.schedule(std::vector<TaskScheduler::Task>{counting("a"), counting("b")});
  settle();
  EXPECT_EQ(runs, (std::vector<std::string>{"a", "b"}));
  time.advance(999ms);
  EXPECT_EQ(count("a"), 1);
  time.advance(1ms);
  EXPECT_EQ(count("a"), 2);
  // The clock goes from 1 s to 4 s, which adds the passes at 2, 3 and 4 s: 2 + 3 = 5.
  time.advance(3s);
  EXPECT_EQ(count("a"), 5);
  EXPECT_EQ(count("b"), 5);
}

TEST_F(TaskSchedulerTest, ASlowPassDelaysTheNextInsteadOfOverlapping) {
  scheduler.schedule(std::vector<TaskScheduler::Task>{gated()});
  settle();
  time.advance(5s);
  EXPECT_EQ(count("gated"), 1) << "the pass has not ended, so nothing is armed";
  gate.complete();
  settle();
  // The gate opened at 5 s, so the rest is counted from there and the second pass falls at 6 s.
  time.advance(999ms);
  EXPECT_EQ(count("gated"), 1);
  time.advance(1ms);
  EXPECT_EQ(count("gated"), 2);
}

TEST_F(TaskSchedulerTest, SchedulingWhilePendingOnlyReplacesTheList) {
  scheduler.schedule(std::vector<TaskScheduler::Task>{counting("a")});
  settle();
  scheduler.schedule(std::vector<TaskScheduler::Task>{counting("b")});
  settle();
  EXPECT_EQ(runs, (std::vector<std::string>{"a"})) << "no extra pass";
  time.advance(1s);
  EXPECT_EQ(runs, (std::vector<std::string>{"a", "b"}));
  time.advance(1s);
  EXPECT_EQ(runs, (std::vector<std::string>{"a", "b", "b"}));
}

TEST_F(TaskSchedulerTest, AnEmptyListDoesNothing) {
  scheduler.schedule(std::vector<TaskScheduler::Task>{});
  scheduler.schedule();
  settle();
  time.advance(3s);
  EXPECT_FALSE(scheduler.isTicking());
  EXPECT_TRUE(runs.empty());
}

TEST_F(TaskSchedulerTest, AFailingTaskIsLoggedAndThePassGoesOn) {
  TaskScheduler::Task failing = []() -> QCoro::Task<> {
    throw std::runtime_error("boom");
    // Never reached, but without it the lambda would be no coroutine and the throw would not
    // arrive through the task.
    co_return;
  };
  scheduler.schedule(std::vector<TaskScheduler::Task>{failing, counting("after")});
  settle();
  EXPECT_EQ(count("after"), 1);
  bool logged = false;
  for (const QString& line : shell::viewerLogBuffer().lines())
    logged |= line.contains(QStringLiteral("[TASK_SCHEDULER] task error: ")) && line.contains(QStringLiteral("boom"));
  EXPECT_TRUE(logged);
  time.advance(1s);
  EXPECT_EQ(count("after"), 2) << "the rhythm goes on";
}

TEST_F(TaskSchedulerTest, AStopDuringAPassLeavesNoRhythm) {
  scheduler.schedule(std::vector<TaskScheduler::Task>{gated()});
  settle();
  // No timer is armed in mid-pass, so the end of the pass itself has to notice the stop.
  scheduler.stop();
  gate.complete();
  settle();
  time.advance(5s);
  EXPECT_EQ(count("gated"), 1);
  EXPECT_FALSE(scheduler.isTicking());
}

TEST_F(TaskSchedulerTest, AScheduleDuringAPassGivesExactlyOneRhythm) {
  struct Case {
    const char* name;
    bool stopFirst;
  };
  for (const Case& c : {Case{"schedule during the pass", false}, Case{"stop, then schedule during the pass", true}}) {
    SCOPED_TRACE(c.name);
    runs.clear();
    // The previous case completed the gate; without a new one the pass would end before the second
    // schedule.
    gate = {};
    TaskScheduler local(time);
    local.schedule(std::vector<TaskScheduler::Task>{gated(), counting("poll")});
    settle();
    if (c.stopFirst) local.stop();
    local.schedule(std::vector<TaskScheduler::Task>{counting("poll")});
    settle();
    gate.complete();
    settle();
    EXPECT_EQ(count("poll"), 1) << "the running pass keeps the list it began with";
    // A second rhythm would show here as 3 runs instead of 2, and as 5 a second later.
    time.advance(1s);
    EXPECT_EQ(count("poll"), 2);
    time.advance(1s);
    EXPECT_EQ(count("poll"), 3) << "one pass per second, not two";
    local.stop();
  }
}

TEST_F(TaskSchedulerTest, StopCancelsThePendingTimerAndScheduleStartsAgain) {
  scheduler.schedule(std::vector<TaskScheduler::Task>{counting("a")});
  settle();
  scheduler.stop();
  time.advance(3s);
  EXPECT_EQ(count("a"), 1);
  // Starts a pass at once at 3 s, so the next one is due at 4 s.
  scheduler.schedule();
  settle();
  EXPECT_EQ(count("a"), 2) << "the list stayed in place";
  time.advance(1s);
  EXPECT_EQ(count("a"), 3);
}

}  // namespace
}  // namespace qirvo::core
