#pragma once
// AsyncLock: mutual exclusion between coroutines on one event loop, first come,
// first served.
//
//   auto guard = co_await stdinLock.lock();   // waits behind earlier callers
//   ...                                       // may co_await; others queue up
//   // guard's destructor (or guard.release()) hands the lock to the next waiter
//
// The lock passes straight to the oldest waiter, so a caller that arrives while
// others wait never overtakes them. The waiter is resumed through the event loop,
// not inside the releasing code. Single-threaded: one thread uses a lock.
#include <QCoroTask>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <type_traits>

namespace qirvo::async {

class AsyncLock {
  struct State {
    bool locked = false;
    std::deque<std::coroutine_handle<>> waiters;
    void release();
  };

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // Gives the lock up early; the destructor then does nothing.
    void release() {
      if (auto s = std::move(state_)) s->release();
    }
    bool ownsLock() const { return state_ != nullptr; }

   private:
    friend class AsyncLock;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  class LockAwaiter {
   public:
    bool await_ready() noexcept {
      if (state_->locked) return false;
      state_->locked = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) { state_->waiters.push_back(h); }
    // Resumed either at once or by release(), which has already passed ownership on.
    Guard await_resume() noexcept { return Guard(state_); }

   private:
    friend class AsyncLock;
    explicit LockAwaiter(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  AsyncLock() : state_(std::make_shared<State>()) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // co_await it for a Guard.
  LockAwaiter lock() { return LockAwaiter(state_); }

  bool isLocked() const { return state_->locked; }
  std::size_t waiterCount() const { return state_->waiters.size(); }

  // Runs body() (a callable returning a QCoro::Task) while holding the lock; the
  // lock is released however the body ends.
  template <typename F>
  auto run(F body) -> std::invoke_result_t<F&> {
    auto guard = co_await lock();
    co_return co_await body();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qirvo::async
