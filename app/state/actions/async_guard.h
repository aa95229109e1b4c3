// guardAsync: runs a user action that may fail and turns its outcome into a
// Result instead of an exception. A failure is logged once ("ASYNC_GUARD"),
// then shown once (a transient message, or an error dialog when asMessage is
// false) or, when dialogs cannot be shown, explained once ("DIALOG").
//
//   auto runner = container.read(asyncGuardProvider);
//   Result<int> r = co_await guardAsync(runner, [&]() -> QCoro::Task<int> { co_return co_await apply(); },
//                                       {.label = QStringLiteral("Mode"), .loading = true});
//
// The presenter and whether dialogs are available are read from the UI context
// when a failure is presented, so a runner made before the first frame shows
// the failures that happen after it. With loading, the app-wide loading flag is
// on while any guarded loading action runs and off once the last one has
// ended, on every path. Only a failure of the presentation itself reaches the
// caller, after the flag is restored.
#pragma once

#include <QString>
#include <QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/state/async/error_sink.h"
#include "app/state/provider/provider.h"
#include "app/ui/ports/result.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::ui {

struct GuardOptions {
  std::optional<QString> label = std::nullopt;  // put before the error text with ": "
  bool loading = false;          // hold the app-wide loading flag while the action runs
  bool asMessage = true;         // a transient message rather than a dialog
};

// The guard's context: the container's handle, through which it reaches the
// runtime state and the UI context.
class AsyncActionRunner {
 public:
  explicit AsyncActionRunner(state::Ref ref) : ref_(std::move(ref)) {}

  // False once the container is gone: nothing is set or shown any more.
  bool alive() const { return ref_.mounted(); }

  // Counts one more loading action; false when nothing was counted (the
  // container is gone).
  bool beginLoading();
  void endLoading();
  int loadingActions() const { return loading_; }

  // Logs the failure and presents it as the options say.
  QCoro::Task<void> presentFailure(std::string errorText, GuardOptions options);

 private:
  state::Ref ref_;
  int loading_ = 0;
};

extern const state::Provider<std::shared_ptr<AsyncActionRunner>> asyncGuardProvider;

// The handler of errors that the core's event stream reports about itself:
// logged ("EVENT", "Stream error: ..."); the stream stays open.
void logCoreEventStreamError(const std::exception_ptr& error);

namespace guard_detail {

template <class F>
using ActionValue = typename std::invoke_result_t<F&>::value_type;

template <class V>
using ResultValue = std::conditional_t<std::is_void_v<V>, NoValue, V>;

// Holds the loading flag for one action, released with the guard's frame.
class LoadingHold {
 public:
  LoadingHold(std::shared_ptr<AsyncActionRunner> runner, bool loading)
      : runner_(loading && runner->beginLoading() ? std::move(runner) : nullptr) {}
  ~LoadingHold() {
    if (!runner_) return;
    try {
      runner_->endLoading();
    } catch (...) {
      async::reportUnhandledError(std::current_exception(), "guardAsync");
    }
  }
  LoadingHold(const LoadingHold&) = delete;
  LoadingHold& operator=(const LoadingHold&) = delete;

 private:
  std::shared_ptr<AsyncActionRunner> runner_;
};

// The text form of a failure; never quotes the input of a JSON parse error.
std::string errorText(const std::exception_ptr& error);

}  // namespace guard_detail

// action: a callable giving a QCoro::Task; it is kept until the guard ends.
template <class F>
auto guardAsync(std::shared_ptr<AsyncActionRunner> runner, F action, GuardOptions options = {})
    -> QCoro::Task<Result<guard_detail::ResultValue<guard_detail::ActionValue<F>>>> {
  using V = guard_detail::ActionValue<F>;
  using R = Result<guard_detail::ResultValue<V>>;
  guard_detail::LoadingHold hold(runner, options.loading);
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<V>) {
      co_await action();
      co_return R::success(NoValue{});
    } else {
      co_return R::success(co_await action());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::string text = guard_detail::errorText(failure);
  co_await runner->presentFailure(text, std::move(options));
  co_return R::error(std::move(text));
}

}  // namespace qirvo::ui
