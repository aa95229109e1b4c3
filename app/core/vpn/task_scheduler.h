#pragma once
// Runs a list of periodic tasks: one pass over the list, then a rest of one
// interval, then the next pass, so a slow pass delays the next one instead of
// overlapping with it. A pass that is still running counts as pending: a
// schedule meanwhile only replaces the list, and only the pass's end arms the
// one timer, unless a stop came in between.
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/lifetime_token.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::core {

class TaskScheduler {
 public:
  using Task = std::function<QCoro::Task<>()>;

  explicit TaskScheduler(async::TimerFactory& timers, std::chrono::milliseconds interval = std::chrono::seconds(1));
  ~TaskScheduler();
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  // Replaces the list when one is given; starts the passes unless they run.
  void schedule(std::optional<std::vector<Task>> tasks = std::nullopt);
  // Every task once, in list order; a failing one is logged and the pass goes on.
  QCoro::Task<> runPass();
  // Cancels the pending timer; a pass running now ends without arming another.
  void stop();

  bool isTicking() const { return timer_ != nullptr || passRunning_; }
  std::size_t taskCount() const { return tasks_.size(); }
  std::chrono::milliseconds interval() const { return interval_; }

 private:
  QCoro::Task<> cycle();

  async::TimerFactory& timers_;
  std::chrono::milliseconds interval_;
  std::unique_ptr<async::Timer> timer_;
  std::vector<Task> tasks_;
  bool passRunning_ = false;
  // Whether the running pass arms the next timer when it ends: cleared by a
  // stop, set again by a schedule during the pass.
  bool armAfterPass_ = false;
  LifetimeAnchor<TaskScheduler> lifetime_{*this};
};

}  // namespace qirvo::core
