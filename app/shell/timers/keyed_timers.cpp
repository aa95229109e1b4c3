#include "app/shell/timers/keyed_timers.h"

namespace qirvo::shell {

namespace {
async::TimerFactory& systemTimers() {
  static async::SystemTimerFactory timers;
  return timers;
}
}  // namespace

Debouncer& Debouncer::instance() {
  static Debouncer registry(systemTimers());
  return registry;
}

void Debouncer::cancel(FunctionTag tag) {
  if (auto it = entries_.find(tag); it != entries_.end()) it->second->cancel();
}

bool Debouncer::isPending(FunctionTag tag) const {
  auto it = entries_.find(tag);
  return it != entries_.end() && it->second->isPending();
}

async::Debouncer& Debouncer::entry(FunctionTag tag) {
  auto& slot = entries_[tag];
  if (!slot) slot = std::make_unique<async::Debouncer>(timers_);
  return *slot;
}

TimerRegistry& TimerRegistry::instance() {
  static TimerRegistry registry(systemTimers());
  return registry;
}

void TimerRegistry::cancel(FunctionTag tag) {
  if (auto it = entries_.find(tag); it != entries_.end()) it->second->cancel();
}

bool TimerRegistry::isActive(FunctionTag tag) const {
  auto it = entries_.find(tag);
  return it != entries_.end() && it->second->isActive();
}

async::Throttle& TimerRegistry::entry(FunctionTag tag) {
  auto& slot = entries_[tag];
  if (!slot) slot = std::make_unique<async::Throttle>(timers_);
  return *slot;
}

}  // namespace qirvo::shell
