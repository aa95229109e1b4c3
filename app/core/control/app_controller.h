#pragma once
// The app-level switches a user flips from the dashboard, the settings pages,
// the tray and the TUN permission banner: auto launch, the system proxy, TUN,
// the core restart after administrator permission was granted. The same
// object carries the exit (and the window-close handling that comes with it).
//
// The exit is one sequence for every orderly way out: five cleanup steps, each
// logged under EXIT and allowed to fail on its own, all under one 3 s watchdog
// that kills the core and ends the process when a step hangs. The watchdog
// runs on the container's timers (containerTimersProvider).
//
// The permission restart stops and starts the VPN under the VPN controller's
// exclusive section, so a user stop that lands during the restart's start
// waits for it and then stops, instead of leaving the phase running with the
// listener stopped.
#include <QCoroTask>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/lifetime_token.h"
#include "app/shell/startup/system.h"

namespace qirvo::async {
class Timer;
}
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
  static constexpr std::chrono::milliseconds kExitWatchdog{3000};

  // The exit sequence, once however often it is asked: the user-disconnected
  // flag, the watchdog, the five cleanup steps, the summary, System.quit.
  // Without a window controller it returns after the cleanup.
  virtual QCoro::Task<> exit();
  // minimizeOnExit: hidden to the tray; otherwise the exit.
  QCoro::Task<> handleCloseRequest();
  // Runs one step; a failure is logged with its stack and its name appended
  // to `failed`. Never throws.
  static QCoro::Task<> runCleanupStep(std::vector<QString>& failed, std::function<QCoro::Task<void>()> action,
                                      QString name, std::optional<QString> label);
  // What the watchdog does when it fires: the core killed, the quit started.
  void exitWatchdog();
  // Brings the tray in line; without a tray controller nothing happens.
  virtual QCoro::Task<> updateTray(bool force);

  bool exiting() const { return exiting_; }
  shell::System system() const { return deps_.system ? deps_.system() : shell::System{}; }

 private:
  QCoro::Task<> refreshProxyMode();
  void storeTunEnabled(bool enable);
  void showMessage(const QString& text);
  void markVpnStopped();
  QCoro::Task<> runExitSteps(std::vector<QString>& failed);
  QCoro::Task<> destroyCore(std::shared_ptr<CoreController> controller);

  state::ProviderContainer& container_;
  Dependencies deps_;
  bool exiting_ = false;
  std::unique_ptr<async::Timer> watchdog_;
  LifetimeAnchor<AppController> lifetime_{*this};
};

// SIGKILL to the started core process, then to every tracked one that has not
// exited; neither waits for the process to end.
void forceKillCore(CoreController& controller);

}  // namespace qirvo::core
