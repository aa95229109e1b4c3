#pragma once
// A lifetime token for objects whose coroutines may resume after the object is
// gone. The owner holds the anchor; a coroutine takes a token before its first
// suspension and checks it at every resumption before it touches the owner:
//
//   const auto self = lifetime_.token();
//   co_await reply;
//   if (!self) co_return;   // the owner went away meanwhile
//
// The owner ends its lifetime first thing in its destructor, so nothing resumed
// while the members are being torn down takes it for alive.
#include <memory>

namespace qirvo::core {

template <class Owner>
class LifetimeToken {
 public:
  explicit operator bool() const { return *state_ != nullptr; }
  Owner* operator->() const { return *state_; }
  Owner* get() const { return *state_; }

 private:
  template <class>
  friend class LifetimeAnchor;
  explicit LifetimeToken(std::shared_ptr<Owner* const> state) : state_(std::move(state)) {}
  std::shared_ptr<Owner* const> state_;
};

template <class Owner>
class LifetimeAnchor {
 public:
  explicit LifetimeAnchor(Owner& owner) : state_(std::make_shared<Owner*>(&owner)) {}
  ~LifetimeAnchor() { end(); }
  LifetimeAnchor(const LifetimeAnchor&) = delete;
  LifetimeAnchor& operator=(const LifetimeAnchor&) = delete;

  LifetimeToken<Owner> token() const { return LifetimeToken<Owner>(state_); }
  void end() { *state_ = nullptr; }

 private:
  std::shared_ptr<Owner*> state_;
};

}  // namespace qirvo::core
