#include "app/core/events/core_event_dispatcher.h"

#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/call_soon.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::core {

CoreDelay CoreDelay::fromJson(const Json& j) {
  if (!j.is_object()) throw records::DecodeError("Delay: expected an object");
  auto name = j.find("name");
  auto url = j.find("url");
  if (name == j.end() || !name->is_string() || url == j.end() || !url->is_string())
    throw records::DecodeError("Delay: \"name\" and \"url\" must be texts");
  CoreDelay d{name->get<std::string>(), url->get<std::string>(), std::nullopt};
  if (auto v = j.find("value"); v != j.end() && !v->is_null()) {
    if (!v->is_number()) throw records::DecodeError("Delay.value: expected a number");
    d.value = v->get<std::int64_t>();
  }
  return d;
}

CoreEventDispatcher::CoreEventDispatcher(shell::CrashManager& crashManager, async::TimerFactory& timers)
    : crashManager_(crashManager), timers_(timers), delayRefresh_(timers), groupsRefresh_(timers) {}

CoreEventDispatcher::~CoreEventDispatcher() {
  *alive_ = false;
}

void CoreEventDispatcher::add(const CoreEvent& event) {
  if (disposed_) return;
  queue_.push_back(event);
  if (drainScheduled_) return;
  drainScheduled_ = true;
  async::callSoon([this, alive = alive_] {
    if (*alive) drain();
  });
}

void CoreEventDispatcher::addListener(CoreEventListener* listener) { listeners_.push_back(listener); }

void CoreEventDispatcher::removeListener(CoreEventListener* listener) {
  std::erase(listeners_, listener);
}

void CoreEventDispatcher::dispose() {
  disposed_ = true;
  queue_.clear();
  delayRefresh_.cancel();
  groupsRefresh_.cancel();
}

void CoreEventDispatcher::drain() {
  drainScheduled_ = false;
  while (!queue_.empty() && !disposed_) {
    CoreEvent event = std::move(queue_.front());
    queue_.pop_front();
    dispatch(event);
  }
}

void CoreEventDispatcher::dispatch(const CoreEvent& event) {
  // The list must not change while one event is dispatched: work on a copy.
  const auto listeners = listeners_;
  for (auto* listener : listeners) {
    try {
      dispatchTo(listener, event);
    } catch (const std::exception& e) {
      shell::appLogger().tagWarn(QStringLiteral("EVENT"), QStringLiteral("Failed to dispatch ") +
                                                              QString::fromStdString(std::string(enums::enumText(event.type))) +
                                                              QStringLiteral(": ") + shell::describeErrorForLog(e));
    }
  }
}

void CoreEventDispatcher::dispatchTo(CoreEventListener* listener, const CoreEvent& event) {
  const Json& data = event.data.json();
  switch (event.type) {
    case CoreEventType::log: {
      const Log log = Log::fromJson(data, timers_.clock());
      if (!listener->isDisposed()) listener->onLogEntry(CoreLogEntry::fromLog(log));
      break;
    }
    case CoreEventType::delay:
      onDelay(listener, CoreDelay::fromJson(data));
      break;
    case CoreEventType::loaded:
      if (!data.is_string()) throw records::DecodeError("loaded: expected a text");
      async::spawnGuarded(onProviderLoaded(listener, QString::fromStdString(data.get<std::string>())),
                          "CoreEventDispatcher.onProviderLoaded");
      break;
    case CoreEventType::request:
      if (!data.is_object()) throw records::DecodeError("request: expected an object");
      if (!listener->isDisposed()) listener->upsertRequest(data);
      break;
    case CoreEventType::crash:
      if (!data.is_string()) throw records::DecodeError("crash: expected a text");
      if (!listener->isDisposed()) listener->onCrash(QString::fromStdString(data.get<std::string>()));
      break;
  }
}

void CoreEventDispatcher::onDelay(CoreEventListener* listener, const CoreDelay& delay) {
  if (listener->isDisposed()) return;
  listener->recordDelay(delay);
  delayRefresh_.run(
      [listener, alive = alive_]() -> QCoro::Task<> {
        if (*alive && !listener->isDisposed()) co_await listener->updateGroups();
      },
      {.leading = false, .duration = kDelayRefresh});
}

QCoro::Task<> CoreEventDispatcher::onProviderLoaded(CoreEventListener* listener, QString name) {
  if (listener->isDisposed()) co_return;
  auto alive = alive_;
  crashManager_.logImportant(QStringLiteral("Provider loaded"), {{QStringLiteral("name"), name}});
  const auto provider = co_await listener->getExternalProvider(name);
  if (!*alive || listener->isDisposed()) co_return;
  listener->updateProvider(provider);
  groupsRefresh_.run(
      [listener, alive]() -> QCoro::Task<> {
        if (*alive && !listener->isDisposed()) co_await listener->updateGroups();
      },
      {.leading = false, .duration = kGroupsRefresh});
}

}  // namespace qirvo::core
