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
  for (auto it = entries_.lower_bound(Key{tag, {}}); it != entries_.end() && it->first.first == tag; ++it)
    it->second->cancel();
}

bool Debouncer::isPending(FunctionTag tag) const {
  for (auto it = entries_.lower_bound(Key{tag, {}}); it != entries_.end() && it->first.first == tag; ++it)
    if (it->second->isPending()) return true;
  return false;
}

bool Debouncer::isPending(FunctionTag tag, const std::string& subKey) const {
  auto it = entries_.find(Key{tag, subKey});
  return it != entries_.end() && it->second->isPending();
}

async::Debouncer& Debouncer::entry(FunctionTag tag, std::string subKey) {
  auto& slot = entries_[Key{tag, std::move(subKey)}];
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
