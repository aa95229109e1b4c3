#pragma once
// Completer<T>: a result that one piece of code settles and others await.
//
//   Completer<int> reply;
//   pending[id] = reply;                 // handle; copies share the same result
//   int v = co_await reply.future();     // elsewhere: reply.complete(42)
//
// Settles once; later complete/completeError calls are ignored and return false.
// Waiters are woken through the event loop (callSoon), never inside complete().
// A failure that nobody awaits or reads before the last handle goes away is passed
// to the process error sink, unless it was marked handled.
// Single-threaded: use every handle on the thread that created it.
#include "app/state/async/call_soon.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/outcome.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace qirvo::async {

template <typename T>
class Future;

namespace detail {

template <typename T>
struct CompleterState {
  std::optional<Outcome<T>> outcome;
  std::vector<std::coroutine_handle<>> waiters;
  bool observed = false;
  bool handled = false;

  ~CompleterState() {
    if (outcome && outcome->hasError() && !observed && !handled) reportUnhandledError(outcome->error(), "Completer");
  }

  bool settle(Outcome<T> o) {
    if (outcome) return false;
    outcome.emplace(std::move(o));
    for (auto h : std::exchange(waiters, {})) callSoon([h] { h.resume(); });
    return true;
  }
};

}  // namespace detail

template <typename T = void>
class Future {
 public:
  using value_type = T;

  // Whether the result is in.
  bool isReady() const { return state_->outcome.has_value(); }

  // The result when it is in, else nullptr. Reading it counts as handling a failure.
  const Outcome<T>* outcome() const {
    if (!state_->outcome) return nullptr;
    state_->observed = true;
    return &*state_->outcome;
  }

  // Nobody is expected to look at a failure of this future: do not report it.
  void markHandled() const { state_->handled = true; }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<detail::CompleterState<T>> state;
      bool await_ready() const noexcept { return state->outcome.has_value(); }
      void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
      T await_resume() {
        state->observed = true;
        if constexpr (std::is_void_v<T>) state->outcome->value();
        else return state->outcome->value();
      }
    };
    return Awaiter{state_};
  }

 private:
  template <typename>
  friend class Completer;
  explicit Future(std::shared_ptr<detail::CompleterState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CompleterState<T>> state_;
};

template <typename T = void>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::CompleterState<T>>()) {}

  template <typename U = T>
    requires(!std::is_void_v<U>)
  bool complete(U value) {
    return state_->settle(Outcome<T>::success(std::move(value)));
  }
  template <typename U = T>
    requires std::is_void_v<U>
  bool complete() {
    return state_->settle(Outcome<void>::success());
  }
  bool completeError(std::exception_ptr error) { return state_->settle(Outcome<T>::failure(std::move(error))); }
  template <typename E>
    requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>)
  bool completeError(E&& error) {
    return completeError(std::make_exception_ptr(std::forward<E>(error)));
  }
  // Settles with the outcome as it is.
  bool settle(Outcome<T> outcome) { return state_->settle(std::move(outcome)); }

  bool isCompleted() const { return state_->outcome.has_value(); }
  Future<T> future() const { return Future<T>(state_); }
  // See Future::markHandled.
  void markHandled() const { state_->handled = true; }

  friend bool operator==(const Completer& a, const Completer& b) { return a.state_ == b.state_; }

 private:
  std::shared_ptr<detail::CompleterState<T>> state_;
};

}  // namespace qirvo::async
