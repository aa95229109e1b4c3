#pragma once
// The listener restart after a network change: decides on and debounces a
// restart when the platform reports a usable network while the VPN runs and
// the core is connected, then has VpnLifecycle stop and start the core's
// inbound listeners inside the VPN operations' exclusive section. Never within
// 30 s of the last start or restart; a burst of changes gives one restart, 2 s
// after the last usable one.
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "app/core/lifetime_token.h"
#include "app/network/connectivity/connection_kind.h"

namespace qirvo::async {
class Timer;
class TimerFactory;
}  // namespace qirvo::async
namespace qirvo::state {
class ProviderContainer;
class RuntimeAppState;
}  // namespace qirvo::state

namespace qirvo::core {

class VpnLifecycle;
class VpnOperationGuard;
class VpnRunState;

class NetworkChangeRestart {
 public:
  struct Dependencies {
    VpnLifecycle* lifecycle = nullptr;
    async::TimerFactory* timers = nullptr;
    VpnOperationGuard* guard = nullptr;
    VpnRunState* runState = nullptr;  // stops the update tasks when the restart fails
  };

  NetworkChangeRestart(state::ProviderContainer& container, Dependencies deps);
  ~NetworkChangeRestart();
  NetworkChangeRestart(const NetworkChangeRestart&) = delete;
  NetworkChangeRestart& operator=(const NetworkChangeRestart&) = delete;

  void onConnectivityChanged(const network::ConnectionKinds& kinds);
  QCoro::Task<> restartAfterNetworkChange(network::ConnectionKinds kinds);
  // Drops a scheduled restart (every stop of the update tasks does).
  void cancelScheduled() { restartDebounceTimer_.reset(); }

  // The scheduled restart's timer, none when nothing is scheduled.
  const async::Timer* restartDebounceTimer() const { return restartDebounceTimer_.get(); }
  bool networkRestartRunning() const { return networkRestartRunning_; }

 private:
  state::RuntimeAppState& runtime() const;

  state::ProviderContainer& container_;
  Dependencies deps_;
  std::unique_ptr<async::Timer> restartDebounceTimer_;
  std::optional<std::chrono::steady_clock::time_point> lastNetworkRestartAt_;
  bool networkRestartRunning_ = false;
  LifetimeAnchor<NetworkChangeRestart> lifetime_{*this};
};

}  // namespace qirvo::core
