#pragma once
// The TUN administrator permission and the core restart that puts it to use,
// one flow for the TUN switch and the permission banner: ask for the
// permission, recompute the proxy mode, restart the core with the permission,
// and tell the user when the permission was refused or the restart failed.
//
// The restart stops and starts the VPN under the VPN controller's exclusive
// section, so a user stop that lands during the restart's start waits for it
// and then stops, instead of leaving the phase running with the listener
// stopped.
#include <QCoroTask>
#include <QString>

#include <memory>

#include "app/core/lifetime_token.h"

namespace qirvo::config {
class ConfigApplyService;
}
namespace qirvo::state {
class ProviderContainer;
}
namespace qirvo::ui {
class DialogPresenter;
}

namespace qirvo::core {

class CoreExecutor;
class ProxyModeNotifier;
class VpnController;
class VpnCore;

class TunPermissionFlow {
 public:
  struct Dependencies {
    VpnCore* core = nullptr;
    VpnController* vpn = nullptr;
    ProxyModeNotifier* proxyMode = nullptr;
    config::ConfigApplyService* configApply = nullptr;
    CoreExecutor* executor = nullptr;
    std::shared_ptr<ui::DialogPresenter> presenter;
  };

  // When a granted permission restarts the core: the TUN switch has just
  // stored TUN on and always restarts; the banner restarts only while the
  // patch still wants TUN, since it does not touch the switch.
  enum class Restart { always, whenTunWanted };

  TunPermissionFlow(state::ProviderContainer& container, Dependencies deps);
  ~TunPermissionFlow();
  TunPermissionFlow(const TunPermissionFlow&) = delete;
  TunPermissionFlow& operator=(const TunPermissionFlow&) = delete;

  // The permission prompt, the proxy mode refreshed either way, then the
  // restart as `restart` says. False, with the message shown, when the
  // permission was refused or the restart failed.
  QCoro::Task<bool> authorize(Restart restart);
  // permissionRestart as the exclusive core operation "permission-restart".
  QCoro::Task<bool> restartWithPermission();
  // The VPN stopped when it ran, the core shut down and reconnected, the
  // configuration applied silently, the VPN started again when it ran.
  QCoro::Task<bool> permissionRestart();

 private:
  void showMessage(const QString& text);
  void markVpnStopped();

  state::ProviderContainer& container_;
  Dependencies deps_;
  LifetimeAnchor<TunPermissionFlow> lifetime_{*this};
};

}  // namespace qirvo::core
