#pragma once
// Awaiting with a time limit.
//
//   int v = co_await withTimeout(timers, fetch(), 5s);     // throws TimeoutError
//   int v = co_await withTimeout(timers, fetch(), 5s,
//       {.onTimeout = [] { return -1; },                   // result on time-out
//        .onLate = [](Outcome<int> o) { ... }});           // what fetch() gave later
//
// The awaited work is not cancelled by a time-out: it runs on (coroutines cannot be
// stopped from outside), and its outcome goes to onLate when one is given, else it
// is dropped. Works on a QCoro::Task<T> or a Future<T>.
#include "app/state/async/completer.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/outcome.h"
#include "app/state/async/timer_factory.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace qirvo::async {

class TimeoutError : public std::runtime_error {
 public:
  TimeoutError(const std::string& message, std::chrono::milliseconds duration)
      : std::runtime_error(message), duration_(duration) {}
  explicit TimeoutError(std::chrono::milliseconds duration)
      : TimeoutError("Timed out after " + std::to_string(duration.count()) + " ms", duration) {}
  std::chrono::milliseconds duration() const { return duration_; }

 private:
  std::chrono::milliseconds duration_;
};

template <typename T>
struct TimeoutHandlers {
  // Gives the result when the time-out fires first (it may throw); unset: TimeoutError.
  std::function<T()> onTimeout = {};
  // Receives the outcome of the awaited work when it settles after the time-out.
  std::function<void(Outcome<T>)> onLate = {};
};

namespace detail {

template <typename T, typename A>
QCoro::Task<Outcome<T>> captureOutcome(A awaitable) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(awaitable);
      co_return Outcome<void>::success();
    } else {
      co_return Outcome<T>::success(co_await std::move(awaitable));
    }
  } catch (...) {
    co_return Outcome<T>::failure(std::current_exception());
  }
}

template <typename T>
struct TimeoutRace {
  Completer<T> result;
  bool timedOut = false;
  std::unique_ptr<Timer> timer;
  std::function<void(Outcome<T>)> onLate = {};
};

template <typename T, typename A>
QCoro::Task<> driveTimeoutRace(A awaitable, std::shared_ptr<TimeoutRace<T>> race) {
  Outcome<T> outcome = co_await captureOutcome<T>(std::move(awaitable));
  if (!race->timedOut) {
    race->timer.reset();
    race->result.settle(std::move(outcome));
  } else if (race->onLate) {
    try {
      race->onLate(std::move(outcome));
    } catch (...) {
      reportUnhandledError(std::current_exception(), "withTimeout late callback");
    }
  }
}

template <typename T>
Outcome<T> runOnTimeout(const std::function<T()>& onTimeout, std::chrono::milliseconds timeout) {
  try {
    if (!onTimeout) throw TimeoutError(timeout);
    if constexpr (std::is_void_v<T>) {
      onTimeout();
      return Outcome<void>::success();
    } else {
      return Outcome<T>::success(onTimeout());
    }
  } catch (...) {
    return Outcome<T>::failure(std::current_exception());
  }
}

}  // namespace detail

template <typename A, typename T = typename std::decay_t<A>::value_type>
QCoro::Task<T> withTimeout(TimerFactory& timers, A awaitable, std::chrono::milliseconds timeout,
                           std::type_identity_t<TimeoutHandlers<T>> handlers = {}) {
  auto race = std::make_shared<detail::TimeoutRace<T>>();
  race->onLate = std::move(handlers.onLate);
  std::weak_ptr<detail::TimeoutRace<T>> weak = race;
  race->timer = timers.singleShot(timeout, [weak, timeout, onTimeout = std::move(handlers.onTimeout)] {
    auto r = weak.lock();
    if (!r || r->result.isCompleted()) return;
    r->timedOut = true;
    r->result.settle(detail::runOnTimeout<T>(onTimeout, timeout));
  });
  // The timer exists before the work starts, so work that is already done cancels it.
  detail::driveTimeoutRace<T>(std::move(awaitable), race);
  co_return co_await race->result.future();
}

// The form used for requests whose entry must be cleaned up once a late reply can
// no longer be expected: awaits `awaitable` for at most `timeout`; on time-out the
// result is onTimeout(). When `late` is given, it runs 300 ms after the time-out,
// unless the work finished in time (then it never runs).
template <typename A, typename T = typename std::decay_t<A>::value_type>
QCoro::Task<T> withTimeoutWarning(TimerFactory& timers, A awaitable, std::type_identity_t<std::function<T()>> onTimeout,
                                  std::chrono::milliseconds timeout, std::function<void()> late = {}) {
  using namespace std::chrono_literals;
  // Owned by its own callback once started, so it outlives this coroutine when the
  // time-out fired; reset (cancelled) when the work finished in time.
  auto lateTimer = std::make_shared<std::unique_ptr<Timer>>();
  if (late) {
    *lateTimer = timers.singleShot(timeout + 300ms, [lateTimer, late = std::move(late)] {
      auto keep = lateTimer;
      try {
        late();
      } catch (...) {
        reportUnhandledError(std::current_exception(), "withTimeoutWarning late callback");
      }
      keep->reset();
    });
  }
  bool timedOut = false;
  TimeoutHandlers<T> handlers;
  handlers.onTimeout = [&timedOut, onTimeout = std::move(onTimeout)]() -> T {
    timedOut = true;
    return onTimeout();
  };
  Outcome<T> outcome = co_await detail::captureOutcome<T>(withTimeout(timers, std::move(awaitable), timeout, handlers));
  if (!timedOut) lateTimer->reset();
  co_return std::move(outcome).value();
}

}  // namespace qirvo::async
