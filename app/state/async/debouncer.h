#pragma once
// Debouncer: collapses a burst of calls into one. Each run() restarts the wait; when
// `duration` passes without another call, the latest call's action runs. With
// `leading`, the first call of a burst runs at once, and the latest runs again at the
// end only when more calls came within the burst.
//
// One debouncer is one key; the keyed registry holds one per key. Actions are
// started, not awaited: one returning a QCoro::Task runs guarded (spawnGuarded).
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"

#include <chrono>
#include <functional>
#include <memory>

namespace qirvo::async {

struct DebounceOptions {
  bool leading = false;
  std::chrono::milliseconds duration{600};
};

class Debouncer {
 public:
  explicit Debouncer(TimerFactory& timers) : timers_(timers) {}
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  template <typename F>
  void run(F&& action, DebounceOptions options = {}) {
    runAction(toAction(std::forward<F>(action)), options);
  }
  // Drops the pending call, if any.
  void cancel();
  // A burst is in progress (its timer is running).
  bool isPending() const { return timer_ != nullptr; }

  // Wraps a callable into a plain action; a task-returning one is spawned guarded.
  template <typename F>
  static std::function<void()> toAction(F&& action) {
    using Fn = std::decay_t<F>;
    if constexpr (detail::IsQCoroTask<std::invoke_result_t<Fn&>>::value) {
      return [fn = Fn(std::forward<F>(action))] { spawnGuarded(fn, "debounced action"); };
    } else {
      return Fn(std::forward<F>(action));
    }
  }

 private:
  void runAction(std::function<void()> action, DebounceOptions options);
  void fire(const std::function<void()>& action);

  TimerFactory& timers_;
  std::unique_ptr<Timer> timer_;
  bool pending_ = false;
};

}  // namespace qirvo::async
