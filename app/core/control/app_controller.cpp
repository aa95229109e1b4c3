#include "app/core/control/app_controller.h"

#include "app/core/control/system_proxy_platform.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/vpn/vpn_text.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/config_store.h"

namespace qirvo::core {

using state::runtimeAppStateProvider;

namespace {

const QString kTag = QStringLiteral("PROXY_MODE");

void info(const QString& message) { shell::AppLogger::logInfo(kTag, message); }
void warn(const QString& message) { shell::AppLogger::logWarning(kTag, message); }

}  // namespace

AppController::AppController(state::ProviderContainer& container, Dependencies deps)
    : container_(container),
      deps_(std::move(deps)),
      tun_(container, TunPermissionFlow::Dependencies{.core = deps_.core,
                                                      .vpn = deps_.vpn,
                                                      .proxyMode = deps_.proxyMode,
                                                      .configApply = deps_.configApply,
                                                      .executor = deps_.executor,
                                                      .presenter = deps_.presenter}),
      exit_(container, ExitSequence::Dependencies{.system = deps_.system,
                                                  .executor = deps_.executor,
                                                  .stopSystemProxy = [this] { return stopSystemProxy(); }}),
      tray_(container, shell::TrayController::Actions{
                           .exit = [this]() { return exit(); },
                           .toggleAutoLaunch = [this] { toggleAutoLaunch(); },
                           .toggleSystemProxy = [this] { toggleSystemProxy(); },
                           .toggleTun = [this] { toggleTun(); },
                       }) {}

AppController::~AppController() = default;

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
  if (!enable) {
    storeTunEnabled(false);
    co_await refreshProxyMode();
    co_return true;
  }
  setSystemProxy(false);
  storeTunEnabled(true);
  co_return co_await tun_.authorize(TunPermissionFlow::Restart::always);
}

QCoro::Task<bool> AppController::restartWithPermission() { return tun_.restartWithPermission(); }

QCoro::Task<bool> AppController::permissionRestart() { return tun_.permissionRestart(); }

QCoro::Task<bool> AppController::onTunBannerAuthorize() {
  if (container_.read(runtimeAppStateProvider).initPhase != state::InitPhase::completed) {
    warn(QStringLiteral("ignore TUN banner authorization before startup completed"));
    co_return false;
  }
  co_return co_await tun_.authorize(TunPermissionFlow::Restart::whenTunWanted);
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

QCoro::Task<> AppController::exit() { return exit_.run(); }

QCoro::Task<> AppController::handleCloseRequest() {
  if (container_.read(state::appSettingProvider).minimizeOnExit) {
    const shell::System system = this->system();
    co_await system.hideToTray();
    co_return;
  }
  co_await exit();
}

QCoro::Task<> AppController::updateTray(bool force) { return tray_.update(force); }

}  // namespace qirvo::core
