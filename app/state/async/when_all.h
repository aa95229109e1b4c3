#pragma once
// whenAll: waits until every task has settled, then gives all values in order, or
// throws the failure that happened first (in time); the other failures are dropped.
// Unlike awaiting the tasks one by one, a failure never leaves later tasks
// un-awaited while the caller already moved on.
#include "app/state/async/completer.h"
#include "app/state/async/outcome.h"
#include "app/state/async/with_timeout.h"

#include <QCoroTask>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace qirvo::async {

namespace detail {

template <typename T>
struct WhenAllState {
  std::size_t remaining = 0;
  std::vector<std::optional<T>> values;
  std::exception_ptr firstError;
  Completer<void> done;
};

template <>
struct WhenAllState<void> {
  std::size_t remaining = 0;
  std::exception_ptr firstError;
  Completer<void> done;
};

template <typename T>
QCoro::Task<> driveWhenAll(QCoro::Task<T> task, std::shared_ptr<WhenAllState<T>> state, std::size_t index) {
  Outcome<T> outcome = co_await captureOutcome<T>(std::move(task));
  if (outcome.hasError()) {
    if (!state->firstError) state->firstError = outcome.error();
  } else if constexpr (!std::is_void_v<T>) {
    state->values[index].emplace(std::move(outcome).value());
  }
  if (--state->remaining == 0) state->done.complete();
}

}  // namespace detail

template <typename T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks) {
  auto state = std::make_shared<detail::WhenAllState<T>>();
  state->remaining = tasks.size();
  state->values.resize(tasks.size());
  if (tasks.empty()) co_return std::vector<T>{};
  for (std::size_t i = 0; i < tasks.size(); ++i) detail::driveWhenAll<T>(std::move(tasks[i]), state, i);
  co_await state->done.future();
  if (state->firstError) std::rethrow_exception(state->firstError);
  std::vector<T> values;
  values.reserve(state->values.size());
  for (auto& v : state->values) values.push_back(std::move(*v));
  co_return values;
}

inline QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks) {
  auto state = std::make_shared<detail::WhenAllState<void>>();
  state->remaining = tasks.size();
  if (tasks.empty()) co_return;
  for (std::size_t i = 0; i < tasks.size(); ++i) detail::driveWhenAll<void>(std::move(tasks[i]), state, i);
  co_await state->done.future();
  if (state->firstError) std::rethrow_exception(state->firstError);
}

}  // namespace qirvo::async
