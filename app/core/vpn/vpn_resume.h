#pragma once
// The app's return to the foreground: the run state refreshed, and a core
// that was lost meanwhile reconnected, its configuration applied and the VPN
// restored when it was meant to run. A user stop during the reconnect has the
// last word. Log tag RUN_STATE.
#include <QCoroTask>

#include <functional>

#include "app/core/lifetime_token.h"

namespace qirvo::config {
class ConfigApplyService;
}
namespace qirvo::state {
class ProviderContainer;
class RuntimeAppState;
struct AppState;
}  // namespace qirvo::state

namespace qirvo::core {

class VpnCore;
class VpnRunState;

class VpnResume {
 public:
  struct Dependencies {
    VpnCore* core = nullptr;
    config::ConfigApplyService* configApply = nullptr;
    VpnRunState* runState = nullptr;
    // VpnController.recoverVpnAfterReconnect (stopFirst, restore).
    std::function<QCoro::Task<bool>(bool, bool)> recoverVpn;
  };

  VpnResume(state::ProviderContainer& container, Dependencies deps);
  ~VpnResume();
  VpnResume(const VpnResume&) = delete;
  VpnResume& operator=(const VpnResume&) = delete;

  QCoro::Task<> onAppResumed();
  QCoro::Task<> reconnectOnResume();

 private:
  state::RuntimeAppState& runtime() const;
  state::AppState appState() const;

  state::ProviderContainer& container_;
  Dependencies deps_;
  LifetimeAnchor<VpnResume> lifetime_{*this};
};

}  // namespace qirvo::core
