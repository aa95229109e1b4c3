#pragma once
// Starts a coroutine from a test and keeps its outcome for later checks, so a test
// can move a FakeTime step by step and look at whether (and how) the task ended.
//
//   auto p = qirvo::test::startProbe(withTimeout(time, work(), 100ms));
//   time.advance(99ms);  EXPECT_FALSE(p.done());
//   time.advance(1ms);   EXPECT_TRUE(p.failed<TimeoutError>());
#include "app/state/async/outcome.h"
#include "app/state/async/timer_factory.h"
#include "app/state/async/with_timeout.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qirvo::test {

// Work of a known length on given timers: a value, or a failure, after `delay`.
inline QCoro::Task<int> valueAfter(async::TimerFactory& timers, std::chrono::milliseconds delay, int value) {
  co_await async::sleepFor(timers, delay);
  co_return value;
}
inline QCoro::Task<int> failAfter(async::TimerFactory& timers, std::chrono::milliseconds delay, std::string what) {
  co_await async::sleepFor(timers, delay);
  throw std::runtime_error(what);
}

template <typename T>
class AsyncProbe {
 public:
  explicit AsyncProbe(std::shared_ptr<std::optional<async::Outcome<T>>> r) : result_(std::move(r)) {}
  bool done() const { return result_->has_value(); }
  bool succeeded() const { return done() && (*result_)->hasValue(); }
  // The value; throws the task's exception (or std::logic_error if still running).
  decltype(auto) value() const {
    if (!done()) throw std::logic_error("task still running");
    return (*result_)->value();
  }
  std::exception_ptr error() const { return done() ? (*result_)->error() : nullptr; }
  template <typename E>
  bool failed() const {
    if (!error()) return false;
    try {
      std::rethrow_exception(error());
    } catch (const E&) {
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  std::shared_ptr<std::optional<async::Outcome<T>>> result_;
};

template <typename T>
AsyncProbe<T> startProbe(QCoro::Task<T> task) {
  auto result = std::make_shared<std::optional<async::Outcome<T>>>();
  [](QCoro::Task<T> t, std::shared_ptr<std::optional<async::Outcome<T>>> r) -> QCoro::Task<> {
    *r = co_await async::detail::captureOutcome<T>(std::move(t));
  }(std::move(task), result);
  return AsyncProbe<T>(result);
}

// Runs the real event loop until done() holds or `guard` has passed (a bound for a
// broken test, not a wait: done() is checked every millisecond). Returns done().
template <typename Pred>
bool spinUntil(Pred done, std::chrono::milliseconds guard = std::chrono::seconds(5)) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(guard, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

}  // namespace qirvo::test
