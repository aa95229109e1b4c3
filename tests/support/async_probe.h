#pragma once
// Starts a coroutine from a test and keeps its outcome for later checks, so a test
// can move a FakeTime step by step and look at whether (and how) the task ended.
//
//   auto p = qirvo::test::startProbe(withTimeout(time, work(), 100ms));
//   time.advance(99ms);  EXPECT_FALSE(p.done());
//   time.advance(1ms);   EXPECT_TRUE(p.failed<TimeoutError>());
#include "app/state/async/outcome.h"
#include "app/state/async/with_timeout.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace qirvo::test {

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
