#include "app/state/async/debouncer.h"

namespace qirvo::async {

void Debouncer::runAction(std::function<void()> action, DebounceOptions options) {
  const bool runNow = !timer_ && options.leading;
  // A call inside a burst is the one to run at its end; the first call of a leading
  // burst has run already and only a later call re-arms the flag.
  pending_ = timer_ ? true : !options.leading;
  timer_ = timers_.singleShot(options.duration, [this, action] { fire(action); });
  if (runNow) action();
}

void Debouncer::fire(const std::function<void()>& action) {
  const bool run = pending_;
  pending_ = false;
  auto keep = action;  // the timer (and this callback) goes away on the next line
  timer_.reset();
  if (run) keep();
}

void Debouncer::cancel() {
  timer_.reset();
  pending_ = false;
}

}  // namespace qirvo::async
