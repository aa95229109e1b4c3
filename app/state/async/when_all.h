#pragma once
// whenAll: waits until every task has settled, then gives all values in order, or
// throws the failure that happened first (in time); the other failures are dropped.
// Unlike awaiting the tasks one by one, a failure never leaves later tasks
// un-awaited while the caller already moved on.
//
//   auto values = co_await whenAll(std::move(tasks));
//   auto values = co_await whenAll(std::move(tasks), stop);   // CancelledError once stopped
//   auto values = co_await whenAll(std::vector<CancellableWork<int>>{
//       [&](std::stop_token s) { return probe(a, s); }, ...}, stop);
//
// Given tasks cannot be stopped: a stop ends the wait for them at once (they run
// on, their results dropped). Work made from a stop token is stopped instead, when
// `stop` is requested or as soon as one of them has failed, and whenAll still
// waits for all of it to settle.
#include "app/state/async/cancellation.h"
#include "app/state/async/completer.h"
#include "app/state/async/outcome.h"
#include "app/state/async/with_timeout.h"

#include <QCoroTask>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <vector>

namespace qirvo::async {

// Work that takes the token that asks it to stop.
template <typename T>
using CancellableWork = std::function<QCoro::Task<T>(std::stop_token)>;

namespace detail {

struct NoValue {};

template <typename T>
struct WhenAllState {
  using Slot = std::conditional_t<std::is_void_v<T>, NoValue, std::optional<T>>;
  std::size_t remaining = 0;
  std::vector<Slot> values;
  std::exception_ptr firstError;
  std::stop_source siblings;  // stopped on the first failure (work made from a token)
  Completer<void> done;
};

template <typename T>
QCoro::Task<> driveWhenAll(QCoro::Task<T> task, std::shared_ptr<WhenAllState<T>> state, std::size_t index) {
  Outcome<T> outcome = co_await captureOutcome<T>(std::move(task));
  if (outcome.hasError()) {
    if (!state->firstError) state->firstError = outcome.error();
    state->siblings.request_stop();
  } else if constexpr (!std::is_void_v<T>) {
    state->values[index].emplace(std::move(outcome).value());
  }
  if (--state->remaining == 0) state->done.complete();
}

template <typename T>
auto collectWhenAll(WhenAllState<T>& state) {
  if (state.firstError) std::rethrow_exception(state.firstError);
  if constexpr (!std::is_void_v<T>) {
    std::vector<T> values;
    values.reserve(state.values.size());
    for (auto& v : state.values) values.push_back(std::move(*v));
    return values;
  }
}

template <typename T>
using WhenAllResult = std::conditional_t<std::is_void_v<T>, void, std::vector<T>>;

template <typename T>
QCoro::Task<WhenAllResult<T>> whenAllTasks(std::vector<QCoro::Task<T>> tasks, std::stop_token stop) {
  auto state = std::make_shared<WhenAllState<T>>();
  state->remaining = tasks.size();
  state->values.resize(tasks.size());
  if (tasks.empty()) co_return collectWhenAll(*state);
  for (std::size_t i = 0; i < tasks.size(); ++i) driveWhenAll<T>(std::move(tasks[i]), state, i);
  co_await state->done.future().until(stop);
  co_return collectWhenAll(*state);
}

template <typename T>
QCoro::Task<WhenAllResult<T>> whenAllWork(std::vector<CancellableWork<T>> work, std::stop_token stop) {
  auto state = std::make_shared<WhenAllState<T>>();
  state->remaining = work.size();
  state->values.resize(work.size());
  if (work.empty()) co_return collectWhenAll(*state);
  auto siblings = state->siblings;
  std::stop_callback forward(stop, [siblings]() mutable { siblings.request_stop(); });
  for (std::size_t i = 0; i < work.size(); ++i) {
    QCoro::Task<T> task = [](CancellableWork<T> make, std::stop_token token) -> QCoro::Task<T> {
      co_return co_await make(token);  // a throw from make() fails this task like a later one
    }(std::move(work[i]), state->siblings.get_token());
    driveWhenAll<T>(std::move(task), state, i);
  }
  co_await state->done.future();
  co_return collectWhenAll(*state);
}

}  // namespace detail

template <typename T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks, std::stop_token stop = {}) {
  return detail::whenAllTasks<T>(std::move(tasks), std::move(stop));
}

inline QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks, std::stop_token stop = {}) {
  return detail::whenAllTasks<void>(std::move(tasks), std::move(stop));
}

template <typename T>
QCoro::Task<std::vector<T>> whenAll(std::vector<CancellableWork<T>> work, std::stop_token stop = {}) {
  return detail::whenAllWork<T>(std::move(work), std::move(stop));
}

inline QCoro::Task<> whenAll(std::vector<CancellableWork<void>> work, std::stop_token stop = {}) {
  return detail::whenAllWork<void>(std::move(work), std::move(stop));
}

}  // namespace qirvo::async
