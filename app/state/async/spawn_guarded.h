#pragma once
// spawnGuarded: starts work that nobody awaits. A QCoro task that is not awaited
// loses its exception; here an escaping exception goes to the guarded zone when the
// process runs one, else to the process error sink (reportGuardedError), with
// `source` naming the work.
//
//   spawnGuarded(refreshSubscription(), "subscription refresh");
//   spawnGuarded([this]() -> QCoro::Task<> { co_await pause(); }, "RenderController.pause");
#include "app/state/async/error_sink.h"

#include <QCoroTask>

#include <string>
#include <type_traits>
#include <utility>

namespace qirvo::async {

namespace detail {

template <typename T>
QCoro::Task<> guardTask(QCoro::Task<T> task, std::string source) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportGuardedError(std::current_exception(), source);
  }
}

template <typename T>
struct IsQCoroTask : std::false_type {};
template <typename T>
struct IsQCoroTask<QCoro::Task<T>> : std::true_type {};

// fn is a parameter, so it lives in this coroutine's frame.
template <typename F>
QCoro::Task<> guardCallable(F fn, std::string source) {
  try {
    if constexpr (IsQCoroTask<std::invoke_result_t<F&>>::value) co_await fn();
    else fn();
  } catch (...) {
    reportGuardedError(std::current_exception(), source);
  }
}

}  // namespace detail

template <typename T>
void spawnGuarded(QCoro::Task<T> task, std::string source) {
  detail::guardTask(std::move(task), std::move(source));
}

// Calls fn() (which may return a QCoro::Task or nothing); an exception it throws at
// once, or its task throws later, goes to the zone or the error sink. fn is kept alive until its
// task has finished, so a coroutine lambda's captures stay valid.
template <typename F>
  requires std::is_invocable_v<std::decay_t<F>&>
void spawnGuarded(F&& fn, std::string source) {
  detail::guardCallable(std::decay_t<F>(std::forward<F>(fn)), std::move(source));
}

}  // namespace qirvo::async
