// The clock the screens watch: milliseconds since the Unix epoch, published
// every second by its own timer for as long as the provider lives. It lives
// only while something watches it, so an idle app has no timer waking it.
#pragma once

#include <cstdint>
#include <memory>

#include "app/state/async/timer_factory.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

class CurrentTimeTicker : public Notifier<std::int64_t> {
 public:
  // The system timers and clock when null.
  explicit CurrentTimeTicker(std::shared_ptr<async::TimerFactory> timers = nullptr);
  std::int64_t build() override;

 private:
  std::int64_t nowMs() const;
  std::shared_ptr<async::TimerFactory> timers_;
  std::shared_ptr<async::Timer> timer_;
};

inline const NotifierProvider<CurrentTimeTicker> currentTimeTickerProvider{"currentTimeTickerProvider",
                                                                           Lifetime::autoDispose};

}  // namespace qirvo::state
