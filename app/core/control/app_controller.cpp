#include "app/core/control/app_controller.h"

#include <stdexcept>

#include "app/config/apply/config_apply_service.h"
#include "app/core/control/system_proxy_platform.h"
#include "app/core/controller/core_controller.h"
#include "app/core/process/stdio_process_core_base.h"
#include "app/core/providers/tray_state_provider.h"
#include "app/core/executor/core_executor.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/providers/core_setup_state.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_core.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/core/vpn/vpn_text.h"
#include "app/l10n/message_lookup.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/shell/container/registry_core.h"
#include "app/shell/container/registry_network.h"
#include "app/shell/container/registry_services.h"
#include "app/shell/container/startup_values.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/logging/stack_trace.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/tray/tray_controller.h"
#include "app/state/async/timer_factory.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/config_store.h"
#include "app/ui/dialog_presenter.h"

namespace qirvo::core {

using state::CoreStatus;
using state::runtimeAppStateProvider;

namespace {

const QString kTag = QStringLiteral("PROXY_MODE");

void info(const QString& message) { shell::AppLogger::logInfo(kTag, message); }
void warn(const QString& message) { shell::AppLogger::logWarning(kTag, message); }

const QString kExitTag = QStringLiteral("EXIT");

void exitInfo(const QString& message) { shell::appLogger().tagInfo(kExitTag, message); }
void exitWarn(const QString& message) { shell::appLogger().tagWarn(kExitTag, message); }

QString dnsList(const QStringList& list, const QString& none) {
  return list.isEmpty() ? none : list.join(QStringLiteral(", "));
}

std::string dnsNotRestored(const std::optional<network::MacDnsRestoreFailure>& failure) {
  if (!failure) return "DNS not restored";
  QString text = QStringLiteral("DNS of ") + failure->serviceName + QStringLiteral(" not restored: it is ") +
                 dnsList(failure->currentDns, QStringLiteral("unreadable")) + QStringLiteral(", not ") +
                 dnsList(failure->targetDns, QStringLiteral("automatic"));
  if (failure->error && !failure->error->isEmpty()) text += QStringLiteral("; ") + *failure->error;
  if (failure->exitCode) text += QStringLiteral(" (exit code ") + QString::number(*failure->exitCode) + QLatin1Char(')');
  return text.toStdString();
}

QString tunPermissionDenied() {
  return l10n::lookupMessage(QStringLiteral("Admin permission not granted, TUN mode disabled"),
                             QStringLiteral("tunPermissionDenied"));
}
QString coreRestartFailed() {
  return l10n::lookupMessage(QStringLiteral("Failed to restart core. Please try again or restart the app"),
                             QStringLiteral("coreRestartFailed"));
}

}  // namespace

AppController::AppController(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(std::move(deps)) {}

AppController::~AppController() { lifetime_.end(); }

void AppController::showMessage(const QString& text) {
  if (deps_.presenter) deps_.presenter->showMessage(text);
}

QCoro::Task<> AppController::refreshProxyMode() { co_await deps_.proxyMode->refresh(); }

void AppController::toggleAutoLaunch() {
  const state::AppSettingProps current = container_.read(state::appSettingProvider);
  container_.readNotifier(state::configStoreProvider)
      ->setAppSetting(current.with(&state::AppSettingProps::autoLaunch, !current.autoLaunch));
}

void AppController::toggleSystemProxy() {
  const bool enable = !container_.read(state::networkSettingProvider).systemProxy;
  async::spawnGuarded(changeSystemProxy(enable), "AppController.toggleSystemProxy");
}

void AppController::toggleTun() {
  const bool enable = !container_.read(state::clashConfigPatchProvider).tun.enable;
  async::spawnGuarded([this, enable]() -> QCoro::Task<> { co_await changeTun(enable); }, "AppController.toggleTun");
}

void AppController::setSystemProxy(bool value) {
  const state::NetworkProps current = container_.read(state::networkSettingProvider);
  container_.readNotifier(state::configStoreProvider)
      ->setNetworkProps(current.with(&state::NetworkProps::systemProxy, value));
}

void AppController::storeTunEnabled(bool enable) {
  const config::ClashConfig patch = container_.read(state::clashConfigPatchProvider);
  container_.readNotifier(state::configStoreProvider)
      ->setClashConfigPatch(patch.with(&config::ClashConfig::tun, patch.tun.with(&config::Tun::enable, enable)));
}

QCoro::Task<bool> AppController::setTunEnabled(bool enable) {
  const auto self = lifetime_.token();
  if (!enable) {
    storeTunEnabled(false);
    co_await refreshProxyMode();
    co_return true;
  }
  setSystemProxy(false);
  storeTunEnabled(true);
  const bool granted = co_await deps_.core->ensureTunPermission();
  if (!self) co_return false;
  co_await refreshProxyMode();
  if (!self) co_return false;
  if (!granted) {
    showMessage(tunPermissionDenied());
    co_return false;
  }
  const bool restarted = co_await restartWithPermission();
  if (!self) co_return false;
  if (!restarted) {
    showMessage(coreRestartFailed());
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> AppController::restartWithPermission() {
  co_return co_await deps_.executor->run(QStringLiteral("permission-restart"),
                                         [this](int, ExecutorHandle&) { return permissionRestart(); });
}

void AppController::markVpnStopped() {
  container_.readNotifier(runtimeAppStateProvider)->setVpnPhase(VpnPhase::stopped);
}

QCoro::Task<bool> AppController::permissionRestart() {
  const auto self = lifetime_.token();
  VpnController& vpn = *deps_.vpn;
  VpnLifecycle& lifecycle = vpn.lifecycle();
  const bool wasRunning = container_.read(runtimeAppStateProvider).vpnPhase != VpnPhase::stopped;
  info(QStringLiteral("restart core after permission start wasRunning=") + boolText(wasRunning));
  if (wasRunning) co_await vpn.guard().runExclusive([&lifecycle]() -> QCoro::Task<> { co_await lifecycle.handleStop(); });
  if (!self) co_return false;
  container_.readNotifier(coreShutdownEpochProvider)->increment();
  container_.readNotifier(runtimeAppStateProvider)->setCoreStatus(CoreStatus::disconnected);
  co_await deps_.core->shutdown();
  if (!self) co_return false;
  if (wasRunning) container_.readNotifier(runtimeAppStateProvider)->setVpnPhase(VpnPhase::starting);
  const state::SilentReconnectOutcome outcome = co_await deps_.core->silentReconnect();
  if (!self) co_return false;
  if (outcome == state::SilentReconnectOutcome::failed) {
    warn(QStringLiteral("silent reconnect after permission failed"));
    markVpnStopped();
    co_return false;
  }
  if (container_.read(runtimeAppStateProvider).coreStatus != CoreStatus::connected) {
    warn(QStringLiteral("core not connected after permission reconnect"));
    markVpnStopped();
    co_return false;
  }
  bool applied = false;
  try {
    applied = co_await deps_.configApply->applyConfig({.silence = true});
  } catch (...) {
    if (!self) co_return false;
    shell::AppLogger::logWarning(
        kTag, QStringLiteral("apply config after permission threw: ") +
                  shell::SensitiveValue(shell::describeErrorForLog(std::current_exception())).toString());
  }
  if (!self) co_return false;
  if (!applied) {
    warn(QStringLiteral("apply config after permission failed"));
    markVpnStopped();
    co_return false;
  }
  if (wasRunning) {
    // The phase is looked at inside the exclusive section: a user stop that
    // ran while this waited for its turn has the last word.
    const std::optional<VpnStartResult> started = co_await vpn.guard().runExclusive(
        [this, &lifecycle]() -> QCoro::Task<std::optional<VpnStartResult>> {
          const VpnPhase phase = container_.read(runtimeAppStateProvider).vpnPhase;
          if (phase == VpnPhase::stopped || phase == VpnPhase::stopping) co_return std::nullopt;
          co_return co_await lifecycle.handleStart();
        });
    if (!self) co_return false;
    if (!started) {
      info(QStringLiteral("vpn stopped concurrently during permission restart; honoring user stop"));
      co_return true;
    }
    info(QStringLiteral("restart vpn after permission result=") + enumQText(*started));
    if (*started != VpnStartResult::success) {
      markVpnStopped();
      co_return false;
    }
  }
  info(QStringLiteral("restart core after permission finish"));
  co_return true;
}

QCoro::Task<bool> AppController::onTunBannerAuthorize() {
  const auto self = lifetime_.token();
  if (container_.read(runtimeAppStateProvider).initPhase != state::InitPhase::completed) {
    warn(QStringLiteral("ignore TUN banner authorization before startup completed"));
    co_return false;
  }
  const bool granted = co_await deps_.core->ensureTunPermission();
  if (!self) co_return false;
  co_await refreshProxyMode();
  if (!self) co_return false;
  if (!granted) {
    showMessage(tunPermissionDenied());
    co_return false;
  }
  if (container_.read(state::clashConfigPatchProvider).tun.enable) {
    const bool restarted = co_await restartWithPermission();
    if (!self) co_return false;
    if (!restarted) {
      showMessage(coreRestartFailed());
      co_return false;
    }
  }
  co_return true;
}

QCoro::Task<> AppController::changeSystemProxy(bool enable) {
  const QString op = enable ? QStringLiteral("enable_system_proxy") : QStringLiteral("disable_system_proxy");
  info(op + QStringLiteral(" start"));
  try {
    co_await applySystemProxySetting(enable);
  } catch (...) {
    shell::AppLogger::logError(kTag, op + QStringLiteral(" failed: ") + shell::describeErrorForLog(std::current_exception()));
    throw;
  }
  info(op + QStringLiteral(" finish"));
}

QCoro::Task<> AppController::applySystemProxySetting(bool enable) {
  const auto self = lifetime_.token();
  if (enable == container_.read(state::networkSettingProvider).systemProxy) {
    co_await refreshProxyMode();
    co_return;
  }
  setSystemProxy(enable);
  if (enable)
    co_await changeTun(false);
  else
    co_await refreshProxyMode();
}

QCoro::Task<bool> AppController::changeTun(bool enable) {
  const QString op = enable ? QStringLiteral("enable_tun") : QStringLiteral("disable_tun");
  info(op + QStringLiteral(" start"));
  bool result = false;
  try {
    result = co_await setTunEnabled(enable);
  } catch (...) {
    shell::AppLogger::logError(kTag, op + QStringLiteral(" failed: ") + shell::describeErrorForLog(std::current_exception()));
    throw;
  }
  info(op + QStringLiteral(" finish result=") + boolText(result));
  co_return result;
}

QCoro::Task<std::optional<bool>> AppController::stopSystemProxy() {
  std::shared_ptr<network::SystemProxyPlatform> platform = network::systemProxyPlatformSlot();
  if (!platform) co_return std::nullopt;
  co_return co_await platform->clearAll();
}

QCoro::Task<> AppController::exit() {
  if (std::exchange(exiting_, true)) co_return;
  const auto self = lifetime_.token();
  // The core's end from here on is the user's doing, not a loss to recover.
  container_.readNotifier(runtimeAppStateProvider)->setUserDisconnected(true);
  std::shared_ptr<async::TimerFactory> timers = container_.read(shell::containerTimersProvider);
  watchdog_ = timers->singleShot(kExitWatchdog, [this] { exitWatchdog(); });
  const shell::System system = this->system();

  std::vector<QString> failed;
  std::exception_ptr escaped;
  try {
    co_await runExitSteps(failed);
  } catch (...) {
    escaped = std::current_exception();
  }
  if (!self) co_return;
  if (!escaped) {
    if (failed.empty())
      exitInfo(QStringLiteral("Cleanup completed"));
    else
      exitWarn(QStringLiteral("Cleanup completed with failed steps: ") + QStringList(failed.begin(), failed.end()).join(QStringLiteral(", ")));
  }
  watchdog_.reset();
  co_await system.quit();
  if (escaped) std::rethrow_exception(escaped);
}

QCoro::Task<> AppController::runExitSteps(std::vector<QString>& failed) {
  std::function<QCoro::Task<void>()> flush = [this]() -> QCoro::Task<void> {
    auto store = container_.readNotifier(state::configStoreProvider);
    co_await store->save();
  };
  co_await runCleanupStep(failed, flush, QStringLiteral("flush config"), QStringLiteral("Flushing config..."));

  std::function<QCoro::Task<void>()> proxy = [this]() -> QCoro::Task<void> { co_await stopSystemProxy(); };
  co_await runCleanupStep(failed, proxy, QStringLiteral("stop system proxy"), QStringLiteral("Stopping system proxy..."));

  std::function<QCoro::Task<void>()> dns = [this]() -> QCoro::Task<void> {
    std::shared_ptr<network::MacosDnsManager> manager = container_.read(network::macosDnsManagerProvider);
    if (!manager) co_return;
    auto restored = manager->restoreAll();
    co_await restored;
    // The manager's queue keeps a failed restore to itself; what the services
    // have now decides whether the step did its work.
    if (co_await manager->hasPendingRestore()) throw std::runtime_error(dnsNotRestored(manager->lastRestoreFailure()));
  };
  co_await runCleanupStep(failed, dns, QStringLiteral("restore macOS DNS"), QStringLiteral("Restoring DNS..."));

  std::function<QCoro::Task<void>()> vpn = [this]() -> QCoro::Task<void> {
    if (!container_.read(state::isStartProvider)) co_return;
    std::shared_ptr<VpnLifecycle> lifecycle = container_.read(vpnLifecycleProvider);
    co_await lifecycle->handleStop();
  };
  co_await runCleanupStep(failed, vpn, QStringLiteral("stop VPN"), QStringLiteral("Stopping VPN..."));

  exitInfo(QStringLiteral("Shutting down core..."));
  std::shared_ptr<CoreController> controller = container_.read(coreControllerProvider);
  std::function<QCoro::Task<void>()> destroy = [this, controller]() { return destroyCore(controller); };
  co_await runCleanupStep(failed, destroy, QStringLiteral("destroy core"), std::nullopt);
}

QCoro::Task<> AppController::destroyCore(std::shared_ptr<CoreController> controller) {
  auto body = [controller](int, ExecutorHandle&) -> QCoro::Task<void> {
    controller->bumpEpoch();
    if (auto* process = dynamic_cast<StdioProcessCoreBase*>(&controller->coreClient()))
      co_await process->shutdownWithBudget();
    else
      co_await controller->shutdown();
  };
  co_await deps_.executor->run(QStringLiteral("destroy"), body, true);
}

QCoro::Task<> AppController::runCleanupStep(std::vector<QString>& failed, std::function<QCoro::Task<void>()> action,
                                            QString name, std::optional<QString> label) {
  if (label) exitInfo(*label);
  try {
    co_await action();
  } catch (...) {
    failed.push_back(name);
    exitWarn(QStringLiteral("Cleanup step failed (") + name + QStringLiteral("): ") +
             shell::describeErrorForLog(std::current_exception()));
    exitWarn(shell::currentStackTrace());
  }
}

void AppController::exitWatchdog() {
  exitWarn(QStringLiteral("Cleanup timeout, forcing exit"));
  try {
    forceKillCore(*container_.read(coreControllerProvider));
  } catch (...) {
    exitWarn(QStringLiteral("Force kill failed: ") + shell::describeErrorForLog(std::current_exception()));
  }
  async::spawnGuarded(system().quit(), "AppController.exitWatchdog");
}

QCoro::Task<> AppController::handleCloseRequest() {
  if (container_.read(state::appSettingProvider).minimizeOnExit) {
    const shell::System system = this->system();
    co_await system.hideToTray();
    co_return;
  }
  co_await exit();
}

QCoro::Task<> AppController::updateTray(bool force) {
  std::shared_ptr<shell::TrayController> tray = container_.read(shell::trayControllerProvider);
  if (!tray) co_return;
  shell::TrayController::Actions actions{
      .exit = [this]() { return exit(); },
      .toggleAutoLaunch = [this] { toggleAutoLaunch(); },
      .toggleSystemProxy = [this] { toggleSystemProxy(); },
      .toggleTun = [this] { toggleTun(); },
  };
  const TrayState state = container_.read(trayStateProvider);
  co_await tray->updateMenu(force, state, actions);
}

void forceKillCore(CoreController& controller) {
  if (auto* process = dynamic_cast<StdioProcessCoreBase*>(&controller.coreClient())) process->forceKill();
}

}  // namespace qirvo::core
