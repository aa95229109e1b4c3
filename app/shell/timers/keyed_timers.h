#pragma once
// The two process-wide registries that collapse bursts of calls, one entry per
// FunctionTag: Debouncer waits for quiet and runs the latest call; TimerRegistry
// keeps one timer per key and drops calls while it runs. Actions are started, not
// awaited; a task-returning action runs guarded.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/state/async/debouncer.h"
#include "app/state/async/throttle.h"
#include "app/state/enums/shell_enums.h"

namespace qirvo::shell {

using state::FunctionTag;

class Debouncer {
 public:
  explicit Debouncer(async::TimerFactory& timers) : timers_(timers) {}
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // The process's registry, on the system timers; created on first use.
  static Debouncer& instance();

  template <typename F>
  void run(FunctionTag tag, F&& action, bool leading = false,
           std::chrono::milliseconds duration = std::chrono::milliseconds(600)) {
    entry(tag, {}).run(std::forward<F>(action), async::DebounceOptions{leading, duration});
  }
  // The same under the tag and a text beside it: bursts of different sub-keys
  // do not replace each other. run(tag, ...) is the sub-key "".
  template <typename F>
  void runKeyed(FunctionTag tag, std::string subKey, F&& action, bool leading = false,
                std::chrono::milliseconds duration = std::chrono::milliseconds(600)) {
    entry(tag, std::move(subKey)).run(std::forward<F>(action), async::DebounceOptions{leading, duration});
  }
  // Drops the tag's pending calls, of every sub-key.
  void cancel(FunctionTag tag);
  // Whether any sub-key of the tag has a pending call.
  bool isPending(FunctionTag tag) const;
  bool isPending(FunctionTag tag, const std::string& subKey) const;

 private:
  using Key = std::pair<FunctionTag, std::string>;
  async::Debouncer& entry(FunctionTag tag, std::string subKey);

  async::TimerFactory& timers_;
  std::map<Key, std::unique_ptr<async::Debouncer>> entries_;
};

class TimerRegistry {
 public:
  explicit TimerRegistry(async::TimerFactory& timers) : timers_(timers) {}
  TimerRegistry(const TimerRegistry&) = delete;
  TimerRegistry& operator=(const TimerRegistry&) = delete;

  static TimerRegistry& instance();

  // True when the call was dropped because the tag's timer is running; false when
  // a timer was started (the action runs when it fires, or at once with leading).
  template <typename F>
  bool throttle(FunctionTag tag, F&& action, std::chrono::milliseconds duration, bool leading = false) {
    return entry(tag).throttle(std::forward<F>(action), duration, leading);
  }
  void cancel(FunctionTag tag);
  bool isActive(FunctionTag tag) const;

 private:
  async::Throttle& entry(FunctionTag tag);

  async::TimerFactory& timers_;
  std::map<FunctionTag, std::unique_ptr<async::Throttle>> entries_;
};

}  // namespace qirvo::shell
