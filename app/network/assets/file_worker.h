#pragma once
// Blocking file work off the event loop: a job runs on a pool thread and its
// value (or its exception) comes back to the awaiting coroutine on the loop.
// A worker of one thread runs its jobs one at a time, in the order given.
#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qirvo::network {

template <class F>
auto runOnPool(QThreadPool& pool, F job) -> QCoro::Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;
  struct Outcome {
    std::optional<Slot> value;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  QFuture<void> done = QtConcurrent::run(&pool, [outcome, job = std::move(job)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        outcome->value = true;
      } else {
        outcome->value.emplace(job());
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
  });
  co_await done;
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

class FileWorker {
 public:
  FileWorker() { pool_.setMaxThreadCount(1); }
  ~FileWorker() { pool_.waitForDone(); }
  FileWorker(const FileWorker&) = delete;
  FileWorker& operator=(const FileWorker&) = delete;

  template <class F>
  auto run(F job) {
    return runOnPool(pool_, std::move(job));
  }

 private:
  QThreadPool pool_;
};

}  // namespace qirvo::network
