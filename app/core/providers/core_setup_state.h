// Two small pieces of core-control state that the health probe reads: whether
// a core preparation or recovery is under way, and the epoch of intentional
// shutdowns.
#pragma once

#include <cstdint>

#include "app/core/executor/core_executor.h"
#include "app/state/provider/provider.h"

namespace qirvo::core {

// Publishes the counter's flag: begin() counts up and makes it true, end()
// counts down when above zero and makes it count > 0. Nested holds therefore
// keep it true until the last one ends, and the watchers hear only changes.
class CoreSetupCounterNotifier : public state::Notifier<bool> {
 public:
  bool build() override { return counter_.inProgress(); }
  void begin();
  void end();
  int count() const { return counter_.count(); }

 private:
  CoreSetupCounter counter_;
};

// Kept alive: the count must survive moments when nothing watches the flag.
inline const state::NotifierProvider<CoreSetupCounterNotifier> coreSetupInProgressProvider{
    "coreSetupInProgressProvider", state::Lifetime::keepAlive};

// Raised by one before the core is shut down on purpose (a restart after a
// permission change), so a health probe begun before then reports no loss.
class CoreShutdownEpoch : public state::Notifier<std::int64_t> {
 public:
  std::int64_t build() override { return 0; }
  void increment() { setState(state() + 1); }
};

inline const state::NotifierProvider<CoreShutdownEpoch> coreShutdownEpochProvider{"coreShutdownEpochProvider",
                                                                                  state::Lifetime::keepAlive};

}  // namespace qirvo::core
