#include "app/state/stores/current_time_ticker.h"

#include <chrono>

#include "app/state/async/clock.h"

namespace qirvo::state {

CurrentTimeTicker::CurrentTimeTicker(std::shared_ptr<async::TimerFactory> timers) : timers_(std::move(timers)) {
  if (!timers_) timers_ = std::make_shared<async::SystemTimerFactory>();
}

std::int64_t CurrentTimeTicker::nowMs() const {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(timers_->clock().wallNow().time_since_epoch()).count();
  return us >= 0 ? us / 1000 : (us - 999) / 1000;  // rounded down
}

std::int64_t CurrentTimeTicker::build() {
  std::shared_ptr<async::Timer> timer = timers_->repeating(std::chrono::seconds(1), [this] {
    if (mounted()) setState(nowMs());
  });
  timer_ = timer;
  ref().onDispose([timer] { timer->cancel(); });
  return nowMs();
}

}  // namespace qirvo::state
