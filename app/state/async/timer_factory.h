#pragma once
// Timers, injected like the clock: production code asks a TimerFactory, tests hand
// it a FakeTime and move time with advance().
#include "app/state/async/call_soon.h"
#include "app/state/async/cancellation.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <stop_token>

namespace qirvo::async {

class Clock;

// A running timer. Destroying the handle cancels it, so an owner that goes away
// takes its timers with it. A callback may cancel or destroy its own handle.
class Timer {
 public:
  virtual ~Timer();
  // Stops it; the callback will not run again. Safe from inside the callback.
  virtual void cancel() = 0;
  // Single-shot: until it fired or was cancelled. Repeating: until cancelled.
  virtual bool isActive() const = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory();
  // callback runs once, `delay` from now, on this thread's event loop.
  [[nodiscard]] virtual std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  // callback runs every `interval` until the timer is cancelled or destroyed.
  [[nodiscard]] virtual std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> callback) = 0;
  // The clock these timers run by.
  virtual const Clock& clock() const = 0;
};

// QTimer-based timers and the system clock.
class SystemTimerFactory final : public TimerFactory {
 public:
  SystemTimerFactory();
  ~SystemTimerFactory() override;
  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> callback) override;
  const Clock& clock() const override;

 private:
  std::unique_ptr<Clock> clock_;
};

// co_await sleepFor(timers, 2s): resumes once `delay` has passed on that factory.
// co_await sleepFor(timers, 2s, stop): ... or throws CancelledError once `stop` is
// requested (resumed through the event loop, the timer cancelled).
class SleepAwaiter {
 public:
  SleepAwaiter(TimerFactory& timers, std::chrono::milliseconds delay, std::stop_token stop = {})
      : timers_(timers), delay_(delay), stop_(std::move(stop)) {}
  bool await_ready() const noexcept { return stop_.stop_requested(); }
  void await_suspend(std::coroutine_handle<> h) {
    timer_ = timers_.singleShot(delay_, [h] { h.resume(); });
    onStop_ = std::make_unique<std::stop_callback<Stop>>(stop_, Stop{this, h});
  }
  void await_resume() {
    onStop_.reset();
    if (stopped_ || !timer_) throw CancelledError();
  }

 private:
  struct Stop {
    SleepAwaiter* self;
    std::coroutine_handle<> handle;
    void operator()() const {
      self->stopped_ = true;
      self->timer_->cancel();
      callSoon([h = handle] { h.resume(); });
    }
  };
  TimerFactory& timers_;
  std::chrono::milliseconds delay_;
  std::stop_token stop_;
  bool stopped_ = false;
  std::unique_ptr<Timer> timer_;  // lives in the sleeping coroutine's frame
  std::unique_ptr<std::stop_callback<Stop>> onStop_;
};

inline SleepAwaiter sleepFor(TimerFactory& timers, std::chrono::milliseconds delay, std::stop_token stop = {}) {
  return {timers, delay, std::move(stop)};
}

}  // namespace qirvo::async
