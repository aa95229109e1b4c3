/*
 * Queues core events and hands them to the registered listeners in a later turn of the event loop.
 * An added event schedules one drain, which takes events in arrival order and passes each to the
 * listeners; log and crash events go to a listener's own callbacks, the others change its runtime
 * state. Delay and loaded events also ask for a debounced group refresh. Callbacks and coroutines
 * that may outlast the dispatcher hold a shared alive flag and test it before touching members.
 */
#include "app/core/events/core_event_dispatcher.h"

#include <algorithm>

#include "app/core/protocol/core_client.h"
#include "app/screens/models/connection_info.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/call_soon.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/models/requests_notifier.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::core {

CoreEventDispatcher::CoreEventDispatcher(shell::CrashManager& crashManager, shell::Debouncer& debouncer,
                                         const async::Clock& clock)
    : crashManager_(crashManager), debouncer_(debouncer), clock_(clock) {}

// Pending drains, refreshes and provider lookups hold their own copy of this flag, so they can
// still read it once the members are gone.
CoreEventDispatcher::~CoreEventDispatcher() {
  *alive_ = false;
}

// Only the first add of a burst schedules a drain: three events added in one turn give one
// callback that handles all three.
void CoreEventDispatcher::add(const CoreEvent& event) {
  if (disposed_) return;
  queue_.push_back(event);
  if (drainScheduled_) return;
  drainScheduled_ = true;
  async::callSoon([this, alive = alive_] {
    if (*alive) drain();
  });
}

// Pointers are kept without ownership. A listener added twice receives each event twice, and one
// removeListener call erases both entries.
void CoreEventDispatcher::addListener(CoreEventListener* listener) { listeners_.push_back(listener); }

void CoreEventDispatcher::removeListener(CoreEventListener* listener) {
  std::erase(listeners_, listener);
}

void CoreEventDispatcher::dispose() {
  disposed_ = true;
  queue_.clear();
  debouncer_.cancel(shell::FunctionTag::updateDelay);
  debouncer_.cancel(shell::FunctionTag::updateGroups);
}

void CoreEventDispatcher::drain() {
  // Cleared before the loop so that an exception leaving drain cannot keep later adds from
  // scheduling a new one.
  drainScheduled_ = false;
  while (!queue_.empty() && !disposed_) {
    // Taken out of the queue before dispatch, because a handler may add events or call dispose,
    // which clears the queue. The loop condition then sees disposed_ and stops.
    CoreEvent event = std::move(queue_.front());
    queue_.pop_front();
    try {
      dispatch(event);
    } catch (...) {
      if (!onStreamError_) throw;
      onStreamError_(std::current_exception());
    }
  }
}

void CoreEventDispatcher::dispatch(const CoreEvent& event) {
  // The list must not change while one event is dispatched: work on a copy.
  const auto listeners = listeners_;
  for (auto* listener : listeners) {
    // Caught per listener, so one failing handler does not keep the event from the rest. Anything
    // not derived from std::exception passes on to drain.
    try {
      dispatchTo(listener, event);
    } catch (const std::exception& e) {
      shell::appLogger().tagWarn(QStringLiteral("EVENT"), QStringLiteral("Failed to dispatch ") +
                                                              QString::fromStdString(std::string(enums::enumText(event.type))) +
                                                              QStringLiteral(": ") + shell::describeErrorForLog(e));
    }
  }
}

// The payload is decoded anew for each listener, and a wrong shape throws before that listener is
// touched.
void CoreEventDispatcher::dispatchTo(CoreEventListener* listener, const CoreEvent& event) {
  const Json& data = event.data.json();
  switch (event.type) {
    case CoreEventType::log: {
      const Log log = Log::fromJson(data, clock_);
      if (!listener->isDisposed()) listener->onLogEntry(CoreLogEntry::fromLog(log));
      break;
    }
    case CoreEventType::delay:
      if (!data.is_object()) throw records::DecodeError("delay: expected an object");
      onDelay(listener, proxies::Delay::fromJson(data));
      break;
    case CoreEventType::loaded:
      if (!data.is_string()) throw records::DecodeError("loaded: expected a text");
      // Not awaited: later events may be dispatched while the provider lookup is still running.
      // The name is passed by value so the coroutine keeps its own copy.
      async::spawnGuarded(onProviderLoaded(listener, QString::fromStdString(data.get<std::string>())),
                          "CoreEventDispatcher.onProviderLoaded");
      break;
    case CoreEventType::request: {
      if (!data.is_object()) throw records::DecodeError("request: expected an object");
      const auto connection = screens::ConnectionInfo::fromJson(data);
      if (!listener->isDisposed()) listener->providers().readNotifier(state::requestsProvider)->upsert(connection);
      break;
    }
    case CoreEventType::crash:
      if (!data.is_string()) throw records::DecodeError("crash: expected a text");
      if (!listener->isDisposed()) listener->onCrash(QString::fromStdString(data.get<std::string>()));
      break;
  }
}

void CoreEventDispatcher::onDelay(CoreEventListener* listener, const proxies::Delay& delay) {
  if (listener->isDisposed()) return;
  // The selection service's recordDelay is exactly this write into the delay map.
  listener->providers().readNotifier(state::runtimeAppStateProvider)->setDelay(delay);
  scheduleGroupRefresh(listener, true);
}

QCoro::Task<> CoreEventDispatcher::onProviderLoaded(CoreEventListener* listener, QString name) {
  if (listener->isDisposed()) co_return;
  auto alive = alive_;
  crashManager_.logImportant(QStringLiteral("Provider loaded"), {{QStringLiteral("name"), name}});
  auto lookup = readExternalProvider(listener->coreClient(), name);
  const std::optional<proxies::ExternalProvider> provider = co_await std::move(lookup);
  // Either side may have ended during the wait. The local alive copy is tested first, since it can
  // be read without the dispatcher.
  if (!*alive || listener->isDisposed()) co_return;
  // A lookup that found nothing is passed on as an empty optional, and the refresh is still
  // scheduled.
  listener->providers().readNotifier(state::runtimeAppStateProvider)->updateProvider(provider);
  scheduleGroupRefresh(listener, false);
}

void CoreEventDispatcher::scheduleGroupRefresh(CoreEventListener* listener, bool afterDelay) {
  // A listener removed meanwhile may be gone: only one still in the list is asked.
  auto refresh = [this, listener, alive = alive_]() -> QCoro::Task<> {
    if (!*alive || std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) co_return;
    if (listener->isDisposed()) co_return;
    auto update = listener->updateGroups();
    co_await std::move(update);
  };
  // Separate tags keep the two waits independent: a provider loaded 1 s after a delay result gets
  // its 600 ms refresh without replacing the pending 5000 ms one.
  if (afterDelay) debouncer_.run(shell::FunctionTag::updateDelay, std::move(refresh), false, kDelayRefresh);
  else debouncer_.run(shell::FunctionTag::updateGroups, std::move(refresh), false, kGroupsRefresh);
}

}  // namespace qirvo::core
