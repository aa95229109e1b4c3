#pragma once
// Awaiting with a time limit.
//
//   int v = co_await withTimeout(timers, fetch(), 5s);     // throws TimeoutError
//   int v = co_await withTimeout(timers, fetch(), 5s,
//       {.onTimeout = [] { return -1; },                   // result on time-out
//        .onLate = [](Outcome<int> o) { ... }});           // what fetch() gave later
//
//   int v = co_await withTimeout(timers, [&](std::stop_token stop) { return fetch(stop); }, 5s);
//                                                          // the work's stop is requested at the time-out
//
// A time-out ends what it can of the timed-out work:
//   - work made from a stop token (the form above) sees the stop requested at the
//     time-out, so its cancellable waits (Future::until, sleepFor with the token)
//     throw CancelledError and its frames end;
//   - a Future<T> is abandoned at the time-out (its waiter is taken off the result)
//     unless onLate wants its late outcome;
//   - a QCoro::Task<T> cannot be stopped from outside and runs on.
// What the work gives after the time-out goes to onLate when one is given, else it
// is dropped.
#include "app/state/async/cancellation.h"
#include "app/state/async/completer.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/outcome.h"
#include "app/state/async/timer_factory.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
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
  std::stop_source stop;  // requested at the time-out
};

// start() gives the awaitable; it is called inside the capture, so work that
// throws at once fails the race like work that throws later.
template <typename T, typename Start>
QCoro::Task<Outcome<T>> captureStarted(Start start) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await start();
      co_return Outcome<void>::success();
    } else {
      co_return Outcome<T>::success(co_await start());
    }
  } catch (...) {
    co_return Outcome<T>::failure(std::current_exception());
  }
}

template <typename T, typename Start>
QCoro::Task<> driveTimeoutRace(Start start, std::shared_ptr<TimeoutRace<T>> race) {
  Outcome<T> outcome = co_await captureStarted<T>(std::move(start));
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

template <typename A>
struct IsFuture : std::false_type {};
template <typename T>
struct IsFuture<Future<T>> : std::true_type {};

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

template <typename T, typename Start>
QCoro::Task<T> raceTimeout(TimerFactory& timers, Start start, std::chrono::milliseconds timeout,
                           TimeoutHandlers<T> handlers, std::shared_ptr<TimeoutRace<T>> race) {
  race->onLate = std::move(handlers.onLate);
  std::weak_ptr<TimeoutRace<T>> weak = race;
  race->timer = timers.singleShot(timeout, [weak, timeout, onTimeout = std::move(handlers.onTimeout)] {
    auto r = weak.lock();
    if (!r || r->result.isCompleted()) return;
    r->timedOut = true;
    r->result.settle(runOnTimeout<T>(onTimeout, timeout));
    r->stop.request_stop();
  });
  // The timer exists before the work starts, so work that is already done cancels it.
  driveTimeoutRace<T>(std::move(start), race);
  co_return co_await race->result.future();
}

}  // namespace detail

template <typename A, typename T = typename std::decay_t<A>::value_type>
QCoro::Task<T> withTimeout(TimerFactory& timers, A awaitable, std::chrono::milliseconds timeout,
                           std::type_identity_t<TimeoutHandlers<T>> handlers = {}) {
  auto race = std::make_shared<detail::TimeoutRace<T>>();
  if constexpr (detail::IsFuture<std::decay_t<A>>::value) {
    if (!handlers.onLate) {
      // A failure that comes after the time-out is dropped, as a late outcome
      // nobody asked for; one in time still reaches the caller.
      awaitable.markHandled();
      auto start = [future = std::move(awaitable), stop = race->stop.get_token()] { return future.until(stop); };
      return detail::raceTimeout<T>(timers, std::move(start), timeout, std::move(handlers), std::move(race));
    }
  }
  auto start = [a = std::move(awaitable)]() mutable -> A { return std::move(a); };
  return detail::raceTimeout<T>(timers, std::move(start), timeout, std::move(handlers), std::move(race));
}

// The work is made from a stop token, which is requested at the time-out.
template <typename F, typename A = std::invoke_result_t<F&, std::stop_token>,
          typename T = typename std::decay_t<A>::value_type>
  requires std::is_invocable_v<F&, std::stop_token>
QCoro::Task<T> withTimeout(TimerFactory& timers, F work, std::chrono::milliseconds timeout,
                           std::type_identity_t<TimeoutHandlers<T>> handlers = {}) {
  auto race = std::make_shared<detail::TimeoutRace<T>>();
  auto start = [work = std::move(work), stop = race->stop.get_token()]() mutable -> A { return work(stop); };
  return detail::raceTimeout<T>(timers, std::move(start), timeout, std::move(handlers), std::move(race));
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
