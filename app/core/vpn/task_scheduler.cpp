/*
 * Repeats a task list by chaining passes: schedule starts cycle, cycle awaits runPass and then
 * arms a single-shot timer, whose callback calls schedule again. passRunning_ and timer_ keep a
 * second chain from starting, and armAfterPass_ carries a stop or a schedule made during a pass to
 * its end.
 */
#include "app/core/vpn/task_scheduler.h"

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::core {

TaskScheduler::TaskScheduler(async::TimerFactory& timers, std::chrono::milliseconds interval)
    : timers_(timers), interval_(interval) {}

TaskScheduler::~TaskScheduler() { lifetime_.end(); }

void TaskScheduler::schedule(std::optional<std::vector<Task>> tasks) {
  if (tasks) tasks_ = std::move(*tasks);
  // An empty list also ends a chain: the armed timer fires once more, gets here and arms nothing.
  if (tasks_.empty()) return;
  if (timer_) return;
  if (passRunning_) {
    armAfterPass_ = true;
    return;
  }
  async::spawnGuarded(cycle(), "TaskScheduler pass");
}

QCoro::Task<> TaskScheduler::cycle() {
  const auto self = lifetime_.token();
  passRunning_ = true;
  // Set before the pass, so that a stop during it can still clear the flag.
  armAfterPass_ = true;
  co_await runPass();
  if (!self) co_return;
  passRunning_ = false;
  if (!armAfterPass_ || timer_) co_return;
  timer_ = timers_.singleShot(interval_, [this] {
    // Must come first: schedule returns early while timer_ is set, which would end the chain.
    timer_.reset();
    schedule();
  });
}

QCoro::Task<> TaskScheduler::runPass() {
  const auto self = lifetime_.token();
  // The list may be replaced while the pass runs; the pass goes through the
  // list it began with.
  const std::vector<Task> tasks = tasks_;
  for (const Task& task : tasks) {
    try {
      co_await task();
    } catch (...) {
      shell::AppLogger::logWarning(QStringLiteral("TASK_SCHEDULER"),
                                   QStringLiteral("task error: ") + shell::describeErrorForLog(std::current_exception()));
    }
    // Only destruction breaks off the list; after a stop the remaining tasks still run.
    if (!self) co_return;
  }
}

void TaskScheduler::stop() {
  armAfterPass_ = false;
  timer_.reset();
}

}  // namespace qirvo::core
