#pragma once
// Context: a cancellation handle with an optional deadline, shared by everything
// that works on behalf of one operation. Cancelling a context cancels its children;
// a child's deadline is never later than its parent's.
//
// err() tells why a context is done: canceledError() after cancel(),
// deadlineExceededError() once the deadline has passed. cause() is the error given
// to cancel() (the same as err() when none was given).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "httplib/common/error.h"

namespace corvel {

using SteadyClock = std::chrono::steady_clock;

class Context {
 public:
  // A context that is never done (the root of every tree).
  static Context background();

  // A child that is done when cancel() is called or the parent is done.
  static Context withCancel(const Context& parent);
  // A child that is also done at `deadline` (or at the parent's, when earlier).
  static Context withDeadline(const Context& parent, SteadyClock::time_point deadline);
  static Context withTimeout(const Context& parent, Duration timeout);

  // Cancels this context and its children; the first call decides err() and cause().
  void cancel(Error cause = Error()) const;

  bool done() const;
  Error err() const;  // no error while the context is not done
  Error cause() const;
  std::optional<SteadyClock::time_point> deadline() const;

  // Blocks until the context is done or `timeout` passed; true when it is done.
  bool waitFor(Duration timeout) const;

  struct State;

  // Calls fn once when the context is cancelled (at once if it already is). A
  // deadline that passes is noticed by whoever waits with deadline() in view, so a
  // callback runs on cancellation only. The registration ends with the handle.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class Context;
    std::weak_ptr<State> ctx_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace corvel
