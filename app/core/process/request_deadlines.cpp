#include "app/core/process/request_deadlines.h"

#include "app/state/async/clock.h"

namespace qirvo::core {

RequestDeadlines::Handle RequestDeadlines::add(std::chrono::milliseconds after, std::function<void()> action) {
  const auto handle = entries_.emplace(timers_.clock().monotonicNow() + after, std::move(action));
  arm();
  return handle;
}

void RequestDeadlines::remove(Handle handle) {
  entries_.erase(handle);
  // With others left the timer stays armed and moves on when it fires with
  // nothing due; with none left it would only wake the process for nothing.
  if (entries_.empty()) {
    timer_.reset();
    armedFor_.reset();
  }
}

void RequestDeadlines::clear() {
  entries_.clear();
  timer_.reset();
  armedFor_.reset();
}

void RequestDeadlines::arm() {
  if (entries_.empty()) return;
  const auto earliest = entries_.begin()->first;
  if (armedFor_ && *armedFor_ <= earliest && timer_ && timer_->isActive()) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - timers_.clock().monotonicNow());
  armedFor_ = earliest;
  timer_ = timers_.singleShot(std::max(wait, std::chrono::milliseconds(0)), [this] { fire(); });
}

void RequestDeadlines::fire() {
  armedFor_.reset();
  const auto now = timers_.clock().monotonicNow();
  while (!entries_.empty() && entries_.begin()->first <= now) {
    auto action = std::move(entries_.begin()->second);
    entries_.erase(entries_.begin());
    action();
  }
  arm();
}

}  // namespace qirvo::core
