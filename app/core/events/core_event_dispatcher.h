#pragma once
// The one hub of core events: pushed events from the core and the transport's
// synthetic crash events. Events added in one turn are dispatched in a later
// turn, in order, to every listener in list order.
//
// The handlers act on the listener's state: the runtime state and the
// closed-connections list of its provider container, and the core it holds.
// The group refreshes after delays and loaded providers are collapsed by the
// process-wide debouncer, one entry per tag for all listeners.
#include <QCoroTask>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/events/core_log.h"
#include "app/core/protocol/core_protocol.h"
#include "app/proxies/models/proxy_models.h"

namespace qirvo::shell {
class CrashManager;
class Debouncer;
}  // namespace qirvo::shell

namespace qirvo::async {
class Clock;
}

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::core {

class CoreClient;

class CoreEventListener {
 public:
  virtual ~CoreEventListener() = default;
  virtual bool isDisposed() const = 0;
  // Log step and error step of one classified line.
  virtual void onLogEntry(const CoreLogEntry& entry) = 0;
  virtual void onCrash(const QString& text) = 0;
  // Where the runtime state (delays, providers) and the closed connections live.
  virtual state::ProviderContainer& providers() = 0;
  // The core the loaded handler asks for the provider's record.
  virtual CoreClient& coreClient() = 0;
  // Reads the proxy groups from the core into the runtime state. This is the
  // proxies service's refresh; until that service exists the listener brings it.
  virtual QCoro::Task<> updateGroups() = 0;
};

class CoreEventDispatcher {
 public:
  static constexpr std::chrono::milliseconds kDelayRefresh{5000};
  static constexpr std::chrono::milliseconds kGroupsRefresh{600};

  // `clock` stamps log lines that come without a time.
  CoreEventDispatcher(shell::CrashManager& crashManager, shell::Debouncer& debouncer, const async::Clock& clock);
  ~CoreEventDispatcher();

  void add(const CoreEvent& event);
  // What hears a failure of the stream itself (one no listener's handling
  // caught); the stream stays open. None: the failure is thrown on.
  void setOnStreamError(std::function<void(const std::exception_ptr&)> handler) { onStreamError_ = std::move(handler); }
  void addListener(CoreEventListener* listener);
  void removeListener(CoreEventListener* listener);
  void dispose();

 private:
  void drain();
  void dispatch(const CoreEvent& event);
  void dispatchTo(CoreEventListener* listener, const CoreEvent& event);
  void onDelay(CoreEventListener* listener, const proxies::Delay& delay);
  QCoro::Task<> onProviderLoaded(CoreEventListener* listener, QString name);
  void scheduleGroupRefresh(CoreEventListener* listener, bool afterDelay);

  shell::CrashManager& crashManager_;
  shell::Debouncer& debouncer_;
  const async::Clock& clock_;
  std::vector<CoreEventListener*> listeners_;
  std::function<void(const std::exception_ptr&)> onStreamError_;
  std::deque<CoreEvent> queue_;
  bool drainScheduled_ = false;
  bool disposed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qirvo::core
