#pragma once
// Completer<T>: a result that one piece of code settles and others await.
//
//   Completer<int> reply;
//   pending[id] = reply;                 // handle; copies share the same result
//   int v = co_await reply.future();     // elsewhere: reply.complete(42)
//   int v = co_await reply.future().until(stop);   // or CancelledError once stopped
//
// Settles once; later complete/completeError calls are ignored and return false.
// Waiters are woken through the event loop (callSoon), never inside complete().
// When the last Completer handle goes without settling, the result is a
// BrokenPromiseError, so nobody waits for ever on a result no one can give.
// A failure that nobody awaits or reads before the last handle goes away is passed
// to the process error sink, unless it was marked handled.
// Single-threaded: use every handle on the thread that created it.
#include "app/state/async/call_soon.h"
#include "app/state/async/cancellation.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/outcome.h"

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace qirvo::async {

// Every Completer of a result went away before one of them settled it.
class BrokenPromiseError : public std::runtime_error {
 public:
  BrokenPromiseError() : std::runtime_error("Completer dropped without a result") {}
};

template <typename T>
class Future;

namespace detail {

// One suspended coroutine; woken once, by the result or by its stop.
struct CompleterWaiter {
  std::coroutine_handle<> handle;
  bool woken = false;
  bool cancelled = false;
  void wake() {
    if (std::exchange(woken, true)) return;
    callSoon([h = handle] { h.resume(); });
  }
};

template <typename T>
struct CompleterState {
  std::optional<Outcome<T>> outcome;
  std::vector<std::shared_ptr<CompleterWaiter>> waiters;
  bool observed = false;
  bool handled = false;

  ~CompleterState() {
    if (outcome && outcome->hasError() && !observed && !handled) reportUnhandledError(outcome->error(), "Completer");
  }

  bool settle(Outcome<T> o) {
    if (outcome) return false;
    outcome.emplace(std::move(o));
    for (auto& w : std::exchange(waiters, {})) w->wake();
    return true;
  }
  void cancel(const std::shared_ptr<CompleterWaiter>& w) {
    if (w->woken) return;
    w->cancelled = true;
    std::erase(waiters, w);
    w->wake();
  }
  T take() {
    observed = true;
    if constexpr (std::is_void_v<T>) outcome->value();
    else return outcome->value();
  }
};

// Shared by the Completer handles only (futures hold the state alone): its end
// while the result is open breaks the promise.
template <typename T>
struct CompleterOwner {
  std::shared_ptr<CompleterState<T>> state = std::make_shared<CompleterState<T>>();
  CompleterOwner() = default;
  CompleterOwner(const CompleterOwner&) = delete;
  CompleterOwner& operator=(const CompleterOwner&) = delete;
  ~CompleterOwner() {
    if (state->outcome) return;
    state->handled = true;  // an error for the waiters, not a lost failure of the work
    state->settle(Outcome<T>::failure(std::make_exception_ptr(BrokenPromiseError())));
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
      void await_suspend(std::coroutine_handle<> h) {
        state->waiters.push_back(std::make_shared<detail::CompleterWaiter>(detail::CompleterWaiter{h}));
      }
      T await_resume() { return state->take(); }
    };
    return Awaiter{state_};
  }

  // Awaits the result, or stops waiting with CancelledError once `stop` is
  // requested: the waiter is taken off the result, so its frame can end.
  auto until(std::stop_token stop) const {
    struct Cancel {
      std::shared_ptr<detail::CompleterState<T>> state;
      std::shared_ptr<detail::CompleterWaiter> waiter;
      void operator()() const { state->cancel(waiter); }
    };
    struct Awaiter {
      std::shared_ptr<detail::CompleterState<T>> state;
      std::stop_token stop;
      std::shared_ptr<detail::CompleterWaiter> waiter = {};
      std::unique_ptr<std::stop_callback<Cancel>> onStop = {};
      bool await_ready() const noexcept { return state->outcome.has_value() || stop.stop_requested(); }
      void await_suspend(std::coroutine_handle<> h) {
        waiter = std::make_shared<detail::CompleterWaiter>(detail::CompleterWaiter{h});
        state->waiters.push_back(waiter);
        onStop = std::make_unique<std::stop_callback<Cancel>>(stop, Cancel{state, waiter});
      }
      T await_resume() {
        onStop.reset();
        if ((waiter && waiter->cancelled) || !state->outcome) throw CancelledError();
        return state->take();
      }
    };
    return Awaiter{state_, std::move(stop)};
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
  Completer() : owner_(std::make_shared<detail::CompleterOwner<T>>()) {}

  template <typename U = T>
    requires(!std::is_void_v<U>)
  bool complete(U value) {
    return state().settle(Outcome<T>::success(std::move(value)));
  }
  template <typename U = T>
    requires std::is_void_v<U>
  bool complete() {
    return state().settle(Outcome<void>::success());
  }
  bool completeError(std::exception_ptr error) { return state().settle(Outcome<T>::failure(std::move(error))); }
  template <typename E>
    requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>)
  bool completeError(E&& error) {
    return completeError(std::make_exception_ptr(std::forward<E>(error)));
  }
  // Settles with the outcome as it is.
  bool settle(Outcome<T> outcome) { return state().settle(std::move(outcome)); }

  bool isCompleted() const { return owner_->state->outcome.has_value(); }
  Future<T> future() const { return Future<T>(owner_->state); }
  // See Future::markHandled.
  void markHandled() const { owner_->state->handled = true; }
  // Coroutines suspended on the result now.
  std::size_t waiterCount() const { return owner_->state->waiters.size(); }

  friend bool operator==(const Completer& a, const Completer& b) { return a.owner_ == b.owner_; }

 private:
  detail::CompleterState<T>& state() { return *owner_->state; }
  std::shared_ptr<detail::CompleterOwner<T>> owner_;
};

}  // namespace qirvo::async
