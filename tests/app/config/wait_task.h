#pragma once
// QCoro::waitFor does not return from a task that failed: the failure travels
// out of the task as a value and is thrown again here.
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace qirvo::config::test {

template <class T>
struct TaskOutcome {
  std::optional<T> value;
  std::exception_ptr error;
};

template <class T>
QCoro::Task<TaskOutcome<T>> captureTask(QCoro::Task<T> task) {
  try {
    T value = co_await task;  // (an awaited rvalue task hands back a dangling reference in QCoro 0.8)
    co_return TaskOutcome<T>{std::move(value), nullptr};
  } catch (...) {
    co_return TaskOutcome<T>{std::nullopt, std::current_exception()};
  }
}

inline QCoro::Task<TaskOutcome<bool>> captureVoid(QCoro::Task<void> task) {
  try {
    co_await task;
    co_return TaskOutcome<bool>{true, nullptr};
  } catch (...) {
    co_return TaskOutcome<bool>{std::nullopt, std::current_exception()};
  }
}

template <class T>
T waitOrThrow(QCoro::Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    auto outcome = QCoro::waitFor(captureVoid(std::move(task)));
    if (outcome.error) std::rethrow_exception(outcome.error);
  } else {
    auto outcome = QCoro::waitFor(captureTask(std::move(task)));
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
  }
}

}  // namespace qirvo::config::test
