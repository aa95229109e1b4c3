#include "app/state/async/throttle.h"

namespace qirvo::async {

bool Throttle::throttleAction(std::function<void()> action, std::chrono::milliseconds duration, bool leading) {
  if (timer_) return true;
  if (leading) {
    timer_ = timers_.singleShot(duration, [this] { timer_.reset(); });
    action();
  } else {
    timer_ = timers_.singleShot(duration, [this, action] {
      auto keep = action;
      // The window stays closed while the action runs: a call from inside it is dropped.
      keep();
      timer_.reset();
    });
  }
  return false;
}

}  // namespace qirvo::async
