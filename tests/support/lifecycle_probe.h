#pragma once
// What a component state leaves behind when it is disposed: pending fake
// timers, post-frame callbacks, frame-ticker users and live focus nodes,
// counted when the probe is made and compared later.
//
//   test::LifecycleProbe probe(&time, &frames, &ticker);   // any may be null
//   auto state = std::make_unique<Component>(...);
//   ...
//   state.reset();
//   EXPECT_EQ(probe.leftOver(), "");                       // nothing outlives it
#include <sstream>
#include <string>

#include "app/state/async/fake_time.h"
#include "app/ui/focus/focus_tree.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/fake_frame_ticker.h"

namespace qirvo::test {

class LifecycleProbe {
 public:
  struct Counts {
    std::size_t timers = 0;
    std::size_t frameCallbacks = 0;
    int tickerUsers = 0;
    int focusNodes = 0;
    bool operator==(const Counts&) const = default;
  };

  explicit LifecycleProbe(const async::FakeTime* time = nullptr, const FakeFrameScheduler* frames = nullptr,
                          const ui::FakeFrameTicker* ticker = nullptr)
      : time_(time), frames_(frames), ticker_(ticker), before_(now()) {}

  Counts now() const {
    return {time_ ? time_->pendingTimerCount() : 0, frames_ ? frames_->pendingCount() : 0,
            ticker_ ? ticker_->users : 0, ui::liveFocusNodeCount()};
  }
  const Counts& before() const { return before_; }

  // Each count that differs from the one at the probe's creation, as
  // "timers 0 -> 2"; empty when everything is back where it started.
  std::string leftOver() const {
    const Counts after = now();
    std::ostringstream out;
    auto line = [&](const char* what, auto was, auto is) {
      if (was != is) out << (out.tellp() > 0 ? ", " : "") << what << ' ' << was << " -> " << is;
    };
    line("timers", before_.timers, after.timers);
    line("frame callbacks", before_.frameCallbacks, after.frameCallbacks);
    line("ticker users", before_.tickerUsers, after.tickerUsers);
    line("focus nodes", before_.focusNodes, after.focusNodes);
    return out.str();
  }

 private:
  const async::FakeTime* time_;
  const FakeFrameScheduler* frames_;
  const ui::FakeFrameTicker* ticker_;
  Counts before_;
};

}  // namespace qirvo::test
