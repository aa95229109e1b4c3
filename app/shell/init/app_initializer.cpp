/*
 * Brings the application from launch to a usable state in one coroutine. run() admits one pass at
 * a time and turns an exception into a startup error message, while runSteps() awaits the steps in
 * a fixed order, some of which can end the pass early. Progress is published through the runtime
 * app state in the provider container, where later steps also read what earlier ones stored. Work
 * that need not hold up startup goes to spawnGuarded, and the provider at the end assembles the
 * dependencies.
 */
#include "app/shell/init/app_initializer.h"

#include "app/config/apply/config_apply_service.h"
#include "app/account/logout_use_case.h"
#include "app/core/control/control_providers.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/services/deeplink/deep_link_coordinator.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/init/initializer_services.h"
#include "app/l10n/message_lookup.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/proxies/subscription_service.h"
#include "app/services/assets/asset_update_triggers.h"
#include "app/services/remote_config/remote_config_lifecycle.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/services/crash/crash_reporting.h"
#include "app/shell/init/startup_followers.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/logging/stack_trace.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/window/auto_launch_service.h"
#include "app/shell/window/window_controller.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/state_error.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::shell {

using async::spawnGuarded;

namespace {

void info(const QString& message) { appLogger().tagInfo(QString::fromLatin1(kInitTag), message); }
void warn(const QString& message) { appLogger().tagWarn(QString::fromLatin1(kInitTag), message); }
void error(const QString& message, std::exception_ptr e) {
  appLogger().tagError(QString::fromLatin1(kInitTag), message + describeErrorForLog(e), currentStackTrace());
}

// An absent value is written as "null", so the log line keeps all its fields.
QString nullable(const std::optional<QString>& text) { return text ? *text : QStringLiteral("null"); }
QString nullable(const std::optional<int>& code) { return code ? QString::number(*code) : QStringLiteral("null"); }

QString tunPermissionBanner() {
  return l10n::lookupMessage(QStringLiteral("Admin permission not granted, TUN mode unavailable"),
                             QStringLiteral("tunPermissionBanner"));
}

}  // namespace

// The loading-config step's view of the initializer.
class AppInitializer::LoadingHost final : public services::LoadingConfigStepHost {
 public:
  explicit LoadingHost(AppInitializer& owner) : owner_(owner) {}
  void setInitPhaseLoadingConfig() override { owner_.setInitPhase(state::InitPhase::loadingConfig); }
  QCoro::Task<void> startRemoteConfig(StateListener listener) override {
    co_await owner_.deps_.services->startRemoteConfig(std::move(listener));
  }
  void storeRemoteConfigState(const state::RemoteConfigState& s) override {
    owner_.container_.readNotifier(services::remoteConfigStateStoreProvider)->publish(s);
  }
  void handFullLogoutToAuth() override { owner_.deps_.services->handFullLogoutToAuth(owner_.deps_.fullLogout); }
  QCoro::Task<void> initAuthOnStartup() override { co_await owner_.deps_.services->initAuthOnStartup(); }

 private:
  AppInitializer& owner_;
};

// prompt_ reads deps_.deepLinks, because the parameter has already been moved from. That relies on
// deps_ being declared before prompt_ in the class, as members are initialised in declaration
// order. A null timers entry is replaced by the container's own factory.
AppInitializer::AppInitializer(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(std::move(deps)), prompt_(container, deps_.deepLinks) {
  if (!deps_.timers) deps_.timers = container_.read(containerTimersProvider);
}

AppInitializer::~AppInitializer() { *alive_ = false; }

void AppInitializer::setInitPhase(state::InitPhase phase) {
  container_.readNotifier(state::runtimeAppStateProvider)->setInitPhase(phase);
}

QCoro::Task<void> AppInitializer::run(ui::ViewContextPtr context) {
  // A second call returns at once and does not wait for the first one. The flag is cleared after
  // success and after failure, so a later call can try again.
  if (running_) {
    warn(QStringLiteral("run() re-entry ignored (already in flight)"));
    co_return;
  }
  running_ = true;
  // Taken before the first suspension: the initializer may be destroyed while the steps are
  // awaited, and alive_ itself could then no longer be read.
  const std::weak_ptr<bool> alive = alive_;
  // C++ does not allow co_await inside a catch block, so the exception is stored here and handled
  // after the try statement.
  std::exception_ptr failure;
  try {
    co_await runSteps(context);
  } catch (...) {
    failure = std::current_exception();
  }
  // Past this point members are touched again, so a destroyed initializer has to leave here. The
  // same test is repeated after handleFailure, which also suspends.
  if (alive.expired()) co_return;
  if (failure) {
    std::exception_ptr handlerFailure;
    try {
      co_await handleFailure(failure);
    } catch (...) {
      handlerFailure = std::current_exception();
    }
    if (alive.expired()) co_return;
    // Cleared before the rethrow, so that an exception from the failure handler does not leave
    // run() blocked for good.
    running_ = false;
    if (handlerFailure) std::rethrow_exception(handlerFailure);
    co_return;
  }
  running_ = false;
}

// A pass can end in three ways. If DNS recovery or the core connection returns false, it stops
// without setting isInit or the completed phase. If the configuration cannot be applied, it
// completes in reduced form. Otherwise it runs to the end. Exceptions are left to run().
QCoro::Task<void> AppInitializer::runSteps(ui::ViewContextPtr context) {
  std::shared_ptr<state::RuntimeAppState> runtime = container_.readNotifier(state::runtimeAppStateProvider);
  // Removes the message of an earlier failed pass, so a retry does not start with an old error on
  // display.
  runtime->setStartupErrorMessage(std::nullopt);
  deps_.services->runHealthCheck();
  co_await applyLaunchSettings();
  if (!co_await checkDnsRecoveryPending(context)) co_return;
  setInitPhase(state::InitPhase::syncingData);
  co_await deps_.services->refreshRunState(false);
  co_await runLoadingConfigStep();
  listenUpdateInfo();
  co_await checkUpdatePrompt();
  co_await configureUpdatableAssetsAtStartup();
  readStartupFollowers();
  if (!co_await connectCore(context)) co_return;
  co_await checkTunPermission();
  const StartupApply apply = co_await applyStartupConfig();
  // A failed configuration does not fail startup: isInit and the completed phase are still set,
  // deep links are bound and the conflict check runs. Auto-connect, the background refresh and the
  // update badge are skipped.
  if (!apply.applied) {
    info(QStringLiteral("配置应用失败，跳过后续步骤"));
    setInitPhase(state::InitPhase::completed);
    runtime->setIsInit(true);
    bindDeepLinks();
    startConflictCheck();
    co_return;
  }
  // Set before auto-connect, while the completed phase follows it, so observers can see isInit
  // true with the phase still at applyingConfig.
  runtime->setIsInit(true);
  co_await autoConnect(context);
  if (apply.usedLocalSubscription) refreshSubscriptionInBackground();
  setInitPhase(state::InitPhase::completed);
  markUpdateBadge();
  bindDeepLinks();
  startConflictCheck();
}

QCoro::Task<void> AppInitializer::handleFailure(std::exception_ptr failure) {
  appLogger().tagError(QString::fromLatin1(kInitTag),
                       QStringLiteral("App initialization failed: ") +
                           SensitiveValue(describeErrorForLog(failure)).toString(),
                       currentStackTrace());
  // The window may have been hidden to the tray by a silent launch, so it is shown before the
  // error is published.
  co_await showWindow();
  std::shared_ptr<state::RuntimeAppState> runtime = container_.readNotifier(state::runtimeAppStateProvider);
  runtime->setIsInit(false);
  runtime->setStartupErrorMessage((QStringLiteral("应用初始化失败\n") + describeErrorForLog(failure)).toStdString());
}

QCoro::Task<void> AppInitializer::showWindow() {
  std::shared_ptr<WindowController> window = container_.read(windowControllerProvider);
  if (window) co_await window->show();
}

QCoro::Task<void> AppInitializer::applyLaunchSettings() {
  co_await deps_.services->updateTray(true);
  const state::AppSettingProps settings = container_.read(state::appSettingProvider);
  std::shared_ptr<AutoLaunchService> autoLaunch = container_.read(autoLaunchServiceProvider);
  if (autoLaunch) co_await autoLaunch->updateStatus(settings.autoLaunch);
  const bool loggedIn = deps_.services->isLoggedIn();
  std::shared_ptr<WindowController> window = container_.read(windowControllerProvider);
  if (window) {
    // Only a silent launch with a logged-in user hides the window. With silentLaunch true and no
    // login it is still shown. Either call is spawned, so startup does not wait for the window.
    if (!settings.silentLaunch || !loggedIn)
      spawnGuarded(window->show(), "WindowController.show");
    else
      spawnGuarded(window->hideToTray(), "WindowController.hideToTray");
  }
  // The callback owns a copy of the services pointer and does not capture this, so it stays valid
  // however long it is kept.
  std::shared_ptr<InitializerServices> services = deps_.services;
  InitializerServices::Action onCorrupted = [services]() { return services->exitApp(); };
  co_await deps_.services->repairPreferences(onCorrupted);
}

// Returns true when startup may go on: there is no DNS manager, no restore is pending, or
// reconciling has cleared it. Both false paths show the window and leave the phase at
// recoveringDns.
QCoro::Task<bool> AppInitializer::checkDnsRecoveryPending(ui::ViewContextPtr context) {
  InitializerServices& services = *deps_.services;
  if (!services.hasDnsManager()) co_return true;
  if (!co_await services.hasPendingDnsRestore()) co_return true;
  setInitPhase(state::InitPhase::recoveringDns);
  const bool ready = co_await services.ensureCoreReadyForDns(context);
  if (!ready) {
    co_await showWindow();
    co_return false;
  }
  co_await services.reconcileDns();
  // The pending state is asked for again because it, and not a result of reconcileDns, decides
  // whether startup continues.
  if (!co_await services.hasPendingDnsRestore()) co_return true;
  const std::optional<network::MacDnsRestoreFailure> failure = services.lastDnsRestoreFailure();
  // A restore can be pending with no recorded failure, and then all five fields read "null". With
  // a failure present, its error and exit code can still be absent one by one: exit code 1 without
  // an error text gives "error=null exitCode=1".
  const QString service = failure ? failure->serviceName : QStringLiteral("null");
  const QString current = failure ? network::formatDnsList(failure->currentDns) : QStringLiteral("null");
  const QString target = failure ? network::formatDnsList(failure->targetDns) : QStringLiteral("null");
  const QString reason = failure ? nullable(failure->error) : QStringLiteral("null");
  const QString exitCode = failure ? nullable(failure->exitCode) : QStringLiteral("null");
  appLogger().tagWarn(QStringLiteral("DNS"), QStringLiteral("macOS startup DNS recovery still pending: service=") + service +
                                                 QStringLiteral(" current=") + current + QStringLiteral(" target=") +
                                                 target + QStringLiteral(" error=") + reason +
                                                 QStringLiteral(" exitCode=") + exitCode);
  container_.readNotifier(state::runtimeAppStateProvider)
      ->setStartupErrorMessage(network::formatDnsRecoveryFailure(failure).toStdString());
  co_await showWindow();
  co_return false;
}

QCoro::Task<void> AppInitializer::runLoadingConfigStep() {
  // The host lives in this coroutine's frame, and awaiting the step here keeps it alive until the
  // step has finished with it.
  LoadingHost host(*this);
  co_await services::runLoadingConfigStep(host);
}

QCoro::Task<void> AppInitializer::checkUpdatePrompt() { co_await prompt_.checkUpdatePrompt(); }

// Reads the remote config state that LoadingHost publishes, so it has to come after
// runLoadingConfigStep. Run earlier, it would configure the assets from whatever the store held
// before.
QCoro::Task<void> AppInitializer::configureUpdatableAssetsAtStartup() {
  const state::RemoteConfigState remote = container_.read(services::remoteConfigStateStoreProvider);
  const QString manifestUrl = QString::fromStdString(remote.assetUpdateManifestUrl);
  co_await deps_.services->configureUpdatableAssets(remote.assetUpdateEnabled, manifestUrl);
}

// The values are discarded, because the reads matter only for what building these providers sets
// going. A read that looks unused here must therefore stay.
void AppInitializer::readStartupFollowers() {
  container_.read(crashReportConfigSyncProvider);
  container_.read(services::sensitiveEncryptSyncProvider);
  container_.read(services::httpdnsSyncProvider);
  container_.read(services::assetUpdateRuntimeProvider);
  container_.read(services::antiLostInputsSyncProvider);
  container_.read(memoryDumpAutoCaptureSyncProvider);
  container_.read(coreCpuProfileSyncProvider);
}

QCoro::Task<bool> AppInitializer::connectCore(ui::ViewContextPtr context) {
  setInitPhase(state::InitPhase::connectingCore);
  const std::weak_ptr<bool> alive = alive_;
  // The core may report ready after the initializer is gone, so the callback checks the weak
  // pointer before it uses this. It moves the phase on from connectingCore while connectCore is
  // still being awaited.
  std::function<void()> onReady = [this, alive] {
    if (!alive.expired()) setInitPhase(state::InitPhase::initializingCore);
  };
  co_return co_await deps_.services->connectCore(context, onReady);
}

QCoro::Task<void> AppInitializer::checkTunPermission() {
  container_.read(systemProvider);
  if (!container_.read(state::clashConfigPatchProvider).tun.enable) co_return;
  co_await deps_.services->refreshProxyMode();
  // The flag is read after refreshProxyMode has finished, so that a change made by the refresh is
  // seen. This step only schedules a message and never stops startup.
  if (!container_.read(state::runtimeAppStateProvider).showTunPermissionBanner) co_return;
  info(QStringLiteral("TUN enabled but no admin permission, applying without TUN"));
  // The timer callback captures the container and not this. The container must still exist when
  // the timer fires, and the presenter and the text are looked up only then.
  state::ProviderContainer* container = &container_;
  tunMessage_ = deps_.timers->singleShot(kTunMessageDelay, [container] {
    container->read(ui::dialogPresenterProvider)->showMessage(tunPermissionBanner());
  });
}

// Tries the plain configuration first and a forced update second. The second field of the result
// says that a local subscription was there and no forced attempt was made. Logged in with a local
// subscription, a first success gives {true, true}, and a failure followed by a forced success
// gives {true, false}.
QCoro::Task<AppInitializer::StartupApply> AppInitializer::applyStartupConfig() {
  setInitPhase(state::InitPhase::applyingConfig);
  bool local = false;
  if (deps_.services->isLoggedIn()) {
    std::shared_ptr<proxies::SubscriptionService> subscriptions = container_.read(proxies::subscriptionServiceProvider);
    local = co_await subscriptions->hasLocal();
  }
  bool applied = false;
  try {
    const config::ApplyConfigFlags plain{};
    applied = co_await deps_.configApply->applyConfig(plain);
  } catch (...) {
    // An exception counts the same as a false result, so the forced attempt below still gets its
    // chance and run() does not see a failed startup.
    error(QStringLiteral("本地订阅配置应用异常: "), std::current_exception());
    applied = false;
  }
  // Login is asked for again because it may have changed while the first attempt was awaited.
  // Without a local subscription there is no second attempt.
  if (!applied && local && deps_.services->isLoggedIn()) {
    warn(QStringLiteral("本地订阅配置应用失败，尝试远程刷新后重新应用"));
    try {
      const config::ApplyConfigFlags forced{.forceUpdate = true};
      applied = co_await deps_.configApply->applyConfig(forced);
    } catch (...) {
      error(QStringLiteral("远程订阅配置应用异常: "), std::current_exception());
      applied = false;
    }
    // Cleared whether or not the forced attempt worked: it has already asked for an update, so
    // runSteps need not start a background refresh.
    local = false;
  }
  co_return StartupApply{applied, local};
}

// The run state is refreshed first so that the phase check works on current data. Any phase other
// than stopped ends the step, so a VPN that is already running or changing state is not started
// again.
QCoro::Task<void> AppInitializer::autoConnect(ui::ViewContextPtr context) {
  co_await deps_.services->refreshRunState(true);
  if (container_.read(state::vpnPhaseProvider) != state::VpnPhase::stopped) co_return;
  if (!container_.read(state::appSettingProvider).autoRun || !deps_.services->isLoggedIn()) co_return;
  co_await deps_.services->requestStart(context);
}

// Uses only its parameters, which the coroutine frame owns, and so can finish after the
// initializer has been destroyed.
QCoro::Task<void> AppInitializer::backgroundRefresh(std::shared_ptr<InitializerServices> services,
                                                    std::shared_ptr<config::ConfigApplyService> configApply,
                                                    bool wasLoggedIn) {
  try {
    const config::ApplyConfigFlags flags{.forceUpdate = true, .silence = true};
    if (!co_await configApply->applyConfig(flags)) warn(QStringLiteral("后台刷新订阅配置失败"));
  } catch (...) {
    error(QStringLiteral("后台刷新订阅配置异常: "), std::current_exception());
  }
  // Runs after an exception too. A login that was there before the refresh and is gone now stops
  // the VPN; a user who was logged out from the start has wasLoggedIn false, and nothing is
  // stopped.
  if (wasLoggedIn && !services->isLoggedIn()) {
    warn(QStringLiteral("后台刷新订阅配置触发登出，停止 VPN"));
    co_await services->stopVpn();
  }
}

void AppInitializer::refreshSubscriptionInBackground() {
  // Sampled before the refresh is spawned, because the comparison at its end needs the login state
  // from before.
  const bool wasLoggedIn = deps_.services->isLoggedIn();
  spawnGuarded(backgroundRefresh(deps_.services, deps_.configApply, wasLoggedIn),
               "AppInitializer.refreshSubscriptionInBackground");
}

void AppInitializer::markUpdateBadge() {
  state::UpdateInfo info;
  try {
    info = container_.read(services::updatePromptProvider).updateInfo;
  } catch (const state::StateError&) {
    return;  // the badge keeps its state
  }
  // The badge is only ever set here, never cleared. An update with hasUpdate and forceUpdate both
  // true does not set it.
  if (info.hasUpdate && !info.forceUpdate) container_.readNotifier(state::showUpdateBadgeProvider)->set();
}

void AppInitializer::bindDeepLinks() {
  // Both handlers are bound before listening starts, so that a link delivered at once finds them
  // in place.
  deps_.services->bindLoginCallback();
  deps_.services->bindVpnToggle();
  // Installing a configuration from a link is not offered: such links do nothing.
  InitializerServices::InstallConfigHandler ignoreInstall = [](const QString&) {};
  spawnGuarded(deps_.services->listenAppLinks(ignoreInstall), "AppLinksListener.initAppLinksListen");
}

void AppInitializer::startConflictCheck() {
  std::shared_ptr<network::NetworkConflictDetector> detector = container_.read(network::networkConflictDetectorProvider);
  std::shared_ptr<network::NetworkConflictNoticeController> notices =
      container_.read(network::networkConflictNoticeControllerProvider);
  // The lambda is passed as a callable and not as a started task. Captures of a coroutine lambda
  // live in the closure and not in the coroutine frame, so the closure has to be kept until the
  // coroutine ends.
  spawnGuarded(
      [detector, notices]() -> QCoro::Task<> {
        const network::NetworkConflictNotice notice = co_await detector->detect();
        co_await notices->show(notice);
      },
      "AppInitializer.startConflictCheck");
}

namespace {

// The use case is looked up when the logout happens, not when the initializer is made.
QCoro::Task<void> runFullLogout(state::ProviderContainer& container) {
  std::shared_ptr<account::LogoutUseCase> logout = container.read(account::logoutUseCaseProvider);
  co_await logout->execute();
}

}  // namespace

const state::Provider<std::shared_ptr<AppInitializer>> appInitializerProvider{
    "appInitializerProvider",
    [](state::Ref& ref) {
      AppInitializerParts parts;
      parts.coreLifecycle = ref.read(core::coreLifecycleServiceProvider);
      parts.appController = ref.read(core::appControllerProvider);
      parts.preferencesRepair = ref.read(preferencesRepairProvider);
      parts.deepLinks = ref.read(services::deepLinkCoordinatorProvider);
      parts.healthCheck = ref.read(core::startupHealthCheckProvider);
      parts.configApply = ref.read(config::configApplyServiceProvider);
      parts.vpn = ref.read(core::vpnControllerProvider);
      state::ProviderContainer& container = ref.container();
      // configApply and deepLinks go both into the services and directly into the dependencies, so
      // both sides work on the same objects. fullLogout keeps the container's address, so the
      // container must outlive the initializer.
      AppInitializer::Dependencies deps{.services = appInitializerServices(container, parts),
                                        .configApply = parts.configApply,
                                        .deepLinks = parts.deepLinks,
                                        .fullLogout = [c = &container]() { return runFullLogout(*c); },
                                        .timers = nullptr};
      return std::make_shared<AppInitializer>(container, std::move(deps));
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::shell
