// The background pool: a bounded number of threads; tasks that wait for tasks
// queued behind them still end, because a waiting pool thread stands aside and
// the pool starts another for the queued work, never running that work inside
// the wait; threads above the bound end once idle; a spawner may take back a
// task no thread has started (one given a grace period waits for it); delayed
// work runs once its time has come unless its stop context ended first.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "httplib/vostrel/core/background.h"

namespace corvel::vostrel {
namespace {

using namespace std::chrono_literals;

// A count that tasks raise and others wait for, standing aside meanwhile.
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  int n = 0;
  void up() {
    // Notified under the lock: the waiter may destroy the counter once it sees n.
    std::lock_guard lock(m);
    ++n;
    cv.notify_all();
  }
  void waitFor(BackgroundPool& pool, int target) {
    std::unique_lock lock(m);
    pool.waitAside(lock, cv, [&] { return n >= target; });
  }
};

TEST(BackgroundPool, NestedWaitsOnTwoThreadsStillEnd) {
  BackgroundPool pool(2);
  std::mutex m;
  std::set<std::thread::id> threads;
  Counter outerDone;
  // Four outer tasks, each waiting for three children queued behind them: two
  // threads alone would wait for ever.
  for (int i = 0; i < 4; ++i) {
    pool.spawn([&] {
      auto children = std::make_shared<Counter>();
      for (int k = 0; k < 3; ++k)
        pool.spawn([&, children] {
          {
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
          }
          children->up();
        });
      children->waitFor(pool, 3);
      outerDone.up();
    });
  }
  auto waited = std::async(std::launch::async, [&] { outerDone.waitFor(pool, 4); });
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  // Threads beyond the two only for the outer tasks standing aside.
  EXPECT_LE(threads.size(), 2u + 4u);
  EXPECT_EQ(pool.threadCount(), 2u);
  // Idle again, the pool goes back to its bound.
  const auto until = SteadyClock::now() + 10s;
  while (pool.liveThreads() > 2 && SteadyClock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_LE(pool.liveThreads(), 2u);
}

TEST(BackgroundPool, AWaitNeverRunsATaskThatWaitsForTheWaiter) {
  // One thread. The outer task waits for its child; queued before the child is a
  // task that waits for the outer one to end. Run inside the outer task's wait,
  // that task would wait for its own caller for ever.
  BackgroundPool pool(1);
  std::promise<void> go;
  auto released = go.get_future().share();
  Counter outerStarted, outerDone, afterOuter;
  std::atomic<bool> outerRanOther{false}, sawOuterEnd{false};
  pool.spawn([&, released] {
    outerStarted.up();
    released.wait();
    const auto me = std::this_thread::get_id();
    auto child = std::make_shared<Counter>();
    pool.spawn([child] { child->up(); });
    child->waitFor(pool, 1);
    outerRanOther = std::this_thread::get_id() != me;
    outerDone.up();
  });
  outerStarted.waitFor(pool, 1);
  pool.spawn([&] {
    {
      // Bounded, so that a pool that does run it inside the wait fails here, not hangs.
      std::unique_lock lock(outerDone.m);
      const auto until = SteadyClock::now() + 5s;
      while (outerDone.n < 1 && SteadyClock::now() < until)
        pool.waitAside(lock, outerDone.cv, until, [&] { return outerDone.n >= 1; });
      sawOuterEnd = outerDone.n >= 1;
    }
    afterOuter.up();
  });
  go.set_value();
  auto waited = std::async(std::launch::async, [&] { afterOuter.waitFor(pool, 1); });
  ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(sawOuterEnd);
  EXPECT_FALSE(outerRanOther);
}

TEST(BackgroundPool, WaitingTasksTakeThreadsUpToTheCeilingAndStillEnd) {
  // Bound 1, so the ceiling is 16 threads; 40 tasks all wait for one gate.
  BackgroundPool pool(1);
  std::mutex m;
  std::set<std::thread::id> threads;
  Counter gate, waiting, done;
  for (int i = 0; i < 40; ++i)
    pool.spawn([&] {
      {
        std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
      }
      waiting.up();
      gate.waitFor(pool, 1);
      done.up();
    });
  {
    std::unique_lock lock(waiting.m);
    waiting.cv.wait_for(lock, 10s, [&] { return waiting.n >= 16; });
    EXPECT_EQ(waiting.n, 16);  // 15 stood aside for the ones behind them, no more
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(pool.liveThreads(), 16u);
  gate.up();
  auto waited = std::async(std::launch::async, [&] { done.waitFor(pool, 40); });
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_LE(threads.size(), 16u);
}

TEST(BackgroundPool, AnAsideOffThePoolOrNestedCountsOnce) {
  BackgroundPool pool(1);
  {
    BackgroundPool::Aside offPool(pool);  // nothing to do here
  }
  std::promise<void> release;
  auto blocker = release.get_future().share();
  Counter inside, ran;
  pool.spawn([&, blocker] {
    BackgroundPool::Aside outer(pool);
    {
      BackgroundPool::Aside inner(pool);
    }
    inside.up();
    blocker.wait();
  });
  inside.waitFor(pool, 1);
  // Still aside after the inner one ended: the next task gets a thread of its own.
  pool.spawn([&] { ran.up(); });
  auto waited = std::async(std::launch::async, [&] { ran.waitFor(pool, 1); });
  EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
  release.set_value();
}

TEST(BackgroundPool, ASpawnerRunsATaskNoThreadHasStarted) {
  BackgroundPool pool(1);
  std::promise<void> release;
  auto blocker = release.get_future().share();
  Counter started;
  pool.spawn([&, blocker] {
    started.up();
    blocker.wait();
  });
  started.waitFor(pool, 1);  // the one thread is busy
  std::thread::id ranOn;
  BackgroundTask task = pool.spawn([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_TRUE(task.runHereIfPending());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(task.runHereIfPending());  // once only
  release.set_value();

  // Taken by the pool first: not run again here.
  Counter ran;
  BackgroundTask taken = pool.spawn([&] { ran.up(); });
  ran.waitFor(pool, 1);
  EXPECT_FALSE(taken.runHereIfPending());
  EXPECT_FALSE(BackgroundTask().runHereIfPending());
}

TEST(BackgroundPool, AGraceTaskRunsHereWhenTakenBackInTimeElseOnThePool) {
  BackgroundPool pool(2);
  std::atomic<int> runs{0};
  std::thread::id ranOn;
  BackgroundTask mine = pool.spawnAfter(1s, [&] {
    ++runs;
    ranOn = std::this_thread::get_id();
  });
  EXPECT_TRUE(mine.runHereIfPending());
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  Counter ran;
  const auto start = SteadyClock::now();
  BackgroundTask left = pool.spawnAfter(30ms, [&] {
    ++runs;
    ran.up();
  });
  ran.waitFor(pool, 1);
  EXPECT_GE(SteadyClock::now() - start, 30ms);
  EXPECT_FALSE(left.runHereIfPending());
  EXPECT_EQ(runs, 2);
}

TEST(BackgroundPool, AZeroGraceTaskGoesToThePoolAtOnce) {
  BackgroundPool pool(2);
  Counter ran;
  std::thread::id ranOn;
  BackgroundTask task = pool.spawnAfter(Duration::zero(), [&] {
    ranOn = std::this_thread::get_id();
    ran.up();
  });
  ran.waitFor(pool, 1);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(task.runHereIfPending()) << "taken by the pool";
}

TEST(BackgroundPool, DelayedWorkRunsAfterItsDelayUnlessStopped) {
  BackgroundPool pool(2);
  Counter ran;
  const auto start = SteadyClock::now();
  pool.runAfter(50ms, Context::background(), [&] { ran.up(); });
  const Context stop = Context::withCancel(Context::background());
  std::atomic<bool> stoppedRan{false};
  // The pool lets go of the stopped work once it is done with it, run or not.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> stoppedWork = held;
  pool.runAfter(100ms, stop, [&, held = std::move(held)] { stoppedRan = true; });
  stop.cancel();
  ran.waitFor(pool, 1);
  EXPECT_GE(SteadyClock::now() - start, 50ms);
  const auto until = SteadyClock::now() + 10s;
  while (!stoppedWork.expired() && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(stoppedWork.expired()) << "the stopped work is still held";
  EXPECT_FALSE(stoppedRan);
}

TEST(BackgroundPool, TheProcesssPoolIsSizedToTheMachine) {
  const size_t n = BackgroundPool::defaultThreadCount();
  EXPECT_GE(n, 4u);
  EXPECT_LE(n, 64u);
  EXPECT_EQ(n, std::clamp<size_t>(2 * std::max(1u, std::thread::hardware_concurrency()), 4, 64));
  EXPECT_EQ(BackgroundPool::shared().threadCount(), n);
}

TEST(BackgroundPool, StopEndsTheThreadsAndStartsNothingMore) {
  std::atomic<bool> late{false};
  {
    BackgroundPool pool(3);
    Counter ran;
    pool.spawn([&] { ran.up(); });
    ran.waitFor(pool, 1);
    pool.stop(5s);
    pool.spawn([&] { late = true; });
  }  // gone with the pool: what it never started can no longer run
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace corvel::vostrel
