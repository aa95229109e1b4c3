#pragma once
// The app-level switches a user flips from the dashboard, the settings pages,
// the tray and the TUN permission banner: auto launch, the system proxy, TUN,
// the core restart after administrator permission was granted. The same
// object is the entry for the exit and the window-close handling that comes
// with it, and for the tray menu.
//
// The jobs behind the entries have their own classes: TunPermissionFlow (the
// permission prompt and the restart with the permission, shared by the TUN
// switch and the banner), ExitSequence (the cleanup steps under the watchdog)
// and TrayPresenter (the tray menu and its actions).
#include <QCoroTask>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/control/exit_sequence.h"
#include "app/core/control/tray_presenter.h"
#include "app/core/control/tun_permission_flow.h"
#include "app/shell/window/system.h"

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

class CoreController;
class CoreExecutor;
class ProxyModeNotifier;
class VpnController;
class VpnCore;

class AppController {
 public:
  struct Dependencies {
    std::function<shell::System()> system;
    VpnCore* core = nullptr;
    VpnController* vpn = nullptr;
    ProxyModeNotifier* proxyMode = nullptr;
    config::ConfigApplyService* configApply = nullptr;
    CoreExecutor* executor = nullptr;
    std::shared_ptr<ui::DialogPresenter> presenter;
  };

  AppController(state::ProviderContainer& container, Dependencies deps);
  virtual ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // The toggles store or start their switch and return at once; a failure of
  // the switch reaches the handler of unawaited errors.
  void toggleAutoLaunch();
  void toggleSystemProxy();
  void toggleTun();
  void setSystemProxy(bool value);

  QCoro::Task<bool> setTunEnabled(bool enable);
  // permissionRestart as the exclusive core operation "permission-restart".
  QCoro::Task<bool> restartWithPermission();
  QCoro::Task<bool> permissionRestart();
  QCoro::Task<bool> onTunBannerAuthorize();

  // The logged switches; their failures are logged and passed on.
  QCoro::Task<> changeSystemProxy(bool enable);
  QCoro::Task<> applySystemProxySetting(bool enable);
  QCoro::Task<bool> changeTun(bool enable);

  // Clears the machine's proxy settings through the process-wide instance;
  // none when the platform has no implementation.
  QCoro::Task<std::optional<bool>> stopSystemProxy();
  static constexpr std::chrono::milliseconds kExitWatchdog = ExitSequence::kWatchdog;

  // The exit sequence (ExitSequence::run), once however often it is asked.
  virtual QCoro::Task<> exit();
  // minimizeOnExit: hidden to the tray; otherwise the exit.
  QCoro::Task<> handleCloseRequest();
  static QCoro::Task<> runCleanupStep(std::vector<QString>& failed, std::function<QCoro::Task<void>()> action,
                                      QString name, std::optional<QString> label) {
    return ExitSequence::runCleanupStep(failed, std::move(action), std::move(name), std::move(label));
  }
  void exitWatchdog() { exit_.watchdogFired(); }
  // Brings the tray in line; without a tray controller nothing happens.
  virtual QCoro::Task<> updateTray(bool force);

  bool exiting() const { return exit_.started(); }
  shell::System system() const { return deps_.system ? deps_.system() : shell::System{}; }

 private:
  QCoro::Task<> refreshProxyMode();
  void storeTunEnabled(bool enable);

  state::ProviderContainer& container_;
  Dependencies deps_;
  TunPermissionFlow tun_;
  ExitSequence exit_;
  TrayPresenter tray_;
};

}  // namespace qirvo::core
