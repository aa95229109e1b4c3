#pragma once
// The one hub of core events: pushed events from the core and the transport's
// synthetic crash events. Events added in one turn are dispatched in a later
// turn, in order, to every listener in list order.
//
// The app-state side of the handlers (delays, providers, closed connections)
// goes through the listener, so that the supervisor wires it to the runtime
// state and the requests list.
#include <QCoroTask>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/events/core_log.h"
#include "app/core/protocol/core_protocol.h"
#include "app/state/async/debouncer.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::shell {
class CrashManager;
}

namespace qirvo::core {

// The data of a `delay` event.
struct CoreDelay {
  std::string name;
  std::string url;
  std::optional<std::int64_t> value;
  static CoreDelay fromJson(const Json& j);
};

class CoreEventListener {
 public:
  virtual ~CoreEventListener() = default;
  virtual bool isDisposed() const = 0;
  // Log step and error step of one classified line.
  virtual void onLogEntry(const CoreLogEntry& entry) = 0;
  virtual void onCrash(const QString& text) = 0;
  virtual void recordDelay(const CoreDelay& delay) = 0;
  virtual QCoro::Task<> updateGroups() = 0;
  // The provider's JSON object as the core gives it; none when it has none.
  virtual QCoro::Task<std::optional<Json>> getExternalProvider(const QString& name) = 0;
  virtual void updateProvider(const std::optional<Json>& provider) = 0;
  // One closed connection (the object of a `request` event).
  virtual void upsertRequest(const Json& connection) = 0;
};

class CoreEventDispatcher {
 public:
  static constexpr std::chrono::milliseconds kDelayRefresh{5000};
  static constexpr std::chrono::milliseconds kGroupsRefresh{600};

  CoreEventDispatcher(shell::CrashManager& crashManager, async::TimerFactory& timers);
  ~CoreEventDispatcher();

  void add(const CoreEvent& event);
  void addListener(CoreEventListener* listener);
  void removeListener(CoreEventListener* listener);
  void dispose();

 private:
  void drain();
  void dispatch(const CoreEvent& event);
  void dispatchTo(CoreEventListener* listener, const CoreEvent& event);
  void onDelay(CoreEventListener* listener, const CoreDelay& delay);
  QCoro::Task<> onProviderLoaded(CoreEventListener* listener, QString name);

  shell::CrashManager& crashManager_;
  async::TimerFactory& timers_;
  std::vector<CoreEventListener*> listeners_;
  std::deque<CoreEvent> queue_;
  bool drainScheduled_ = false;
  bool disposed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  async::Debouncer delayRefresh_;
  async::Debouncer groupsRefresh_;
};

}  // namespace qirvo::core
