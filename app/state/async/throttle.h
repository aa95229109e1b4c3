#pragma once
// Throttle: one timer at a time. A call while the timer runs is dropped (throttle()
// returns true); otherwise the timer starts (returns false) and the action runs when
// it fires, or at once with `leading`, the timer then only closing the window.
//
// One throttle is one key; the keyed registry holds one per key. Actions are started,
// not awaited, as with Debouncer.
#include "app/state/async/debouncer.h"
#include "app/state/async/timer_factory.h"

#include <chrono>
#include <functional>
#include <memory>

namespace qirvo::async {

class Throttle {
 public:
  explicit Throttle(TimerFactory& timers) : timers_(timers) {}
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  template <typename F>
  bool throttle(F&& action, std::chrono::milliseconds duration, bool leading = false) {
    return throttleAction(Debouncer::toAction(std::forward<F>(action)), duration, leading);
  }
  // Stops the timer; a waiting (trailing) action is lost.
  void cancel() { timer_.reset(); }
  bool isActive() const { return timer_ != nullptr; }

 private:
  bool throttleAction(std::function<void()> action, std::chrono::milliseconds duration, bool leading);

  TimerFactory& timers_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace qirvo::async
