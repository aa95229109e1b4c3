#pragma once
// The time-outs of the requests that wait for replies, on one timer armed for
// the earliest of them: a request costs an entry here rather than a timer of its
// own (which on the event loop means an object, a registration and a deferred
// deletion per request). Deadlines are monotonic; equal ones run in the order
// they were added. Single-threaded, like the transport that owns it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/state/async/timer_factory.h"

namespace qirvo::core {

class RequestDeadlines {
  using Entries = std::multimap<std::chrono::steady_clock::time_point, std::function<void()>>;

 public:
  using Handle = Entries::iterator;

  explicit RequestDeadlines(async::TimerFactory& timers) : timers_(timers) {}
  RequestDeadlines(const RequestDeadlines&) = delete;
  RequestDeadlines& operator=(const RequestDeadlines&) = delete;

  // Runs `action` once `after` has passed, unless removed first. The handle is
  // spent once the action has started.
  Handle add(std::chrono::milliseconds after, std::function<void()> action);
  void remove(Handle handle);
  void clear();
  std::size_t size() const { return entries_.size(); }

 private:
  void arm();
  void fire();

  async::TimerFactory& timers_;
  Entries entries_;
  std::unique_ptr<async::Timer> timer_;
  std::optional<std::chrono::steady_clock::time_point> armedFor_;
};

}  // namespace qirvo::core
