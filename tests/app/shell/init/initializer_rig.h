#pragma once
// The app initializer over recording services, a container with the settings
// in memory, fake time and a window controller over a recording window
// manager. Tests change the pieces, then make().
#include <QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/account/auth_service.h"
#include "app/proxies/subscription_service.h"
#include "app/services/assets/asset_update_triggers.h"
#include "app/services/deeplink/deep_link_coordinator.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/services/crash/crash_reporting.h"
#include "app/shell/init/app_initializer.h"
#include "app/shell/init/startup_followers.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/window/system.h"
#include "app/shell/window/auto_launch_service.h"
#include "app/shell/window/window_controller.h"
#include "app/state/async/fake_time.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_network_conflict.h"
#include "tests/support/fake_ui.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/recording_window_manager.h"

namespace qirvo::shell::test {

// Every call is recorded by name; `throwAt` names the call that fails.
class RecordingServices : public InitializerServices {
 public:
  std::vector<std::string> calls;
  std::string throwAt;
  state::ProviderContainer* container = nullptr;  // for the state the fakes change

  bool loggedIn = true;
  bool dnsManager = false;
  std::deque<bool> pendingAnswers;  // hasPendingDnsRestore, in order; false once used up
  bool dnsReady = true;
  std::optional<network::MacDnsRestoreFailure> dnsFailure;
  bool connectResult = true;
  bool bannerAfterRefresh = false;  // the proxy mode finds no administrator rights
  std::optional<state::RemoteConfigState> publishOnStart;
  std::optional<state::VpnPhase> phaseAfterRefresh;  // what refreshRunState(true) finds
  qirvo::test::CallGate connectGate;
  std::optional<Action> fullLogout;
  std::optional<InstallConfigHandler> installConfig;

  QCoro::Task<void> updateTray(bool force) override { co_return record(force ? "updateTray(force)" : "updateTray"); }
  QCoro::Task<void> exitApp() override { co_return record("exitApp"); }
  QCoro::Task<void> repairPreferences(Action onCorrupted) override {
    record("repairPreferences");
    onCorrupted_ = std::move(onCorrupted);
    co_return;
  }
  void runHealthCheck() override { record("healthCheck"); }
  bool hasDnsManager() override { return dnsManager; }
  QCoro::Task<bool> hasPendingDnsRestore() override {
    record("hasPendingDnsRestore");
    if (pendingAnswers.empty()) co_return false;
    const bool answer = pendingAnswers.front();
    pendingAnswers.pop_front();
    co_return answer;
  }
  QCoro::Task<void> reconcileDns() override { co_return record("reconcileDns"); }
  std::optional<network::MacDnsRestoreFailure> lastDnsRestoreFailure() override { return dnsFailure; }
  QCoro::Task<bool> ensureCoreReadyForDns(ui::ViewContextPtr) override {
    record("ensureCoreReadyForDns");
    co_return dnsReady;
  }
  QCoro::Task<bool> connectCore(ui::ViewContextPtr, std::function<void()> onReady) override {
    record("connectCore");
    co_await connectGate.pass();
    if (connectResult) onReady();
    co_return connectResult;
  }
  QCoro::Task<void> refreshProxyMode() override {
    record("refreshProxyMode");
    if (bannerAfterRefresh) container->readNotifier(state::runtimeAppStateProvider)->setShowTunPermissionBanner(true);
    co_return;
  }
  QCoro::Task<void> refreshRunState(bool applyTasks) override {
    record(applyTasks ? "refreshRunState(tasks)" : "refreshRunState");
    if (applyTasks && phaseAfterRefresh)
      container->readNotifier(state::runtimeAppStateProvider)->setVpnPhase(*phaseAfterRefresh);
    co_return;
  }
  QCoro::Task<void> requestStart(ui::ViewContextPtr) override { co_return record("requestStart"); }
  QCoro::Task<void> stopVpn() override { co_return record("stopVpn"); }
  bool isLoggedIn() override { return loggedIn; }
  void handFullLogoutToAuth(Action action) override {
    record("handFullLogoutToAuth");
    fullLogout = std::move(action);
  }
  QCoro::Task<void> initAuthOnStartup() override { co_return record("initAuthOnStartup"); }
  QCoro::Task<void> startRemoteConfig(RemoteStateListener listener) override {
    record("startRemoteConfig");
    if (publishOnStart) listener(*publishOnStart);
    co_return;
  }
  QCoro::Task<void> configureUpdatableAssets(bool enabled, QString url) override {
    co_return record("configureUpdatableAssets(" + std::string(enabled ? "on" : "off") + ", " + url.toStdString() + ")");
  }
  void bindLoginCallback() override { record("bindLoginCallback"); }
  void bindVpnToggle() override { record("bindVpnToggle"); }
  QCoro::Task<void> listenAppLinks(InstallConfigHandler handler) override {
    record("listenAppLinks");
    installConfig = std::move(handler);
    co_return;
  }

  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
  Action onCorrupted_;

 private:
  void record(const std::string& call) {
    calls.push_back(call);
    if (!throwAt.empty() && call == throwAt) throw std::runtime_error(call + " failed");
  }
};

class RecordingAutoLaunch : public AutoLaunchService {
 public:
  std::vector<bool> wanted;
  QCoro::Task<void> updateStatus(bool value) override {
    wanted.push_back(value);
    co_return;
  }
};

class InitializerRig {
 public:
  InitializerRig() {
    viewerLogBuffer().clear();
    navigator->current = screen;
  }
  virtual ~InitializerRig() {
    initializer.reset();
    phaseSub = state::ProviderSubscription();
    if (container) container->dispose();
  }

  // The container and the initializer from the pieces as they are now.
  void make(std::vector<state::Override> extra = {}) {
    initializer.reset();
    phaseSub = state::ProviderSubscription();
    if (container) container->dispose();
    container.reset();
    std::vector<state::Override> overrides{
        state::runtimeAppStateProvider.overrideWith([] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
        state::configStoreProvider.overrideWith([] { return std::make_shared<qirvo::test::MemoryConfigStore>(); }),
        containerTimersProvider.overrideWithValue(std::shared_ptr<async::TimerFactory>(time, &*time)),
        systemProvider.overrideWithValue(std::make_shared<System>(System{window, false})),
        windowControllerProvider.overrideWithValue(window),
        autoLaunchServiceProvider.overrideWithValue(std::shared_ptr<AutoLaunchService>(autoLaunch)),
        proxies::subscriptionServiceProvider.overrideWithValue(std::shared_ptr<proxies::SubscriptionService>(subscriptions)),
        network::networkConflictDetectorProvider.overrideWithValue(std::shared_ptr<network::NetworkConflictDetector>(detector)),
        network::networkConflictNoticeControllerProvider.overrideWithValue(
            std::shared_ptr<network::NetworkConflictNoticeController>(notices)),
        ui::navigatorHandleProvider.overrideWithValue(std::shared_ptr<ui::NavigatorHandle>(navigator)),
        ui::dialogPresenterProvider.overrideWithValue(std::shared_ptr<ui::DialogPresenter>(presenter)),
        ui::uiContextProvider.overrideWithValue(
            ui::UiContext{navigator, presenter, ui::DialogAvailability::availableNow()}),
        services::appLinksListenerProvider.overrideWithValue(nullptr),
        services::deepLinkCoordinatorProvider.overrideWith([this](state::Ref& ref) {
          return std::make_shared<services::DeepLinkCoordinator>(
              ref.container(), services::DeepLinkCoordinator::Dependencies{.presenter = presenter, .links = nullptr, .log = {}});
        }),
    };
    overrides.push_back(crashReportConfigSyncProvider.overrideWith(follower("crashReportConfigSyncProvider")));
    overrides.push_back(services::sensitiveEncryptSyncProvider.overrideWith(follower("sensitiveEncryptSyncProvider")));
    overrides.push_back(services::httpdnsSyncProvider.overrideWith(follower("httpdnsSyncProvider")));
    overrides.push_back(services::assetUpdateRuntimeProvider.overrideWith(
        [this](state::Ref&) -> std::shared_ptr<services::AssetUpdateRuntime> {
          followersBuilt.push_back("assetUpdateRuntimeProvider");
          return nullptr;
        }));
    overrides.push_back(services::antiLostInputsSyncProvider.overrideWith(follower("antiLostInputsSyncProvider")));
    overrides.push_back(memoryDumpAutoCaptureSyncProvider.overrideWith(follower("memoryDumpAutoCaptureSyncProvider")));
    overrides.push_back(coreCpuProfileSyncProvider.overrideWith(follower("coreCpuProfileSyncProvider")));
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    services->container = container.get();
    phases.clear();
    phaseSub = container->listen(state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.initPhase; }),
                                 [this](const state::InitPhase*, const state::InitPhase& p) { phases.push_back(p); });
    initializer = std::make_unique<AppInitializer>(
        *container, AppInitializer::Dependencies{.services = services,
                                                 .configApply = apply,
                                                 .deepLinks = container->read(services::deepLinkCoordinatorProvider),
                                                 .fullLogout = [this]() -> QCoro::Task<void> {
                                                   ++fullLogouts;
                                                   co_return;
                                                 },
                                                 .timers = nullptr});
  }

  // Runs the initializer until its run has ended (and the work it started has settled).
  void runToEnd() {
    auto p = qirvo::test::startProbe(initializer->run(screen));
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }));
    settle();
    ASSERT_TRUE(p.succeeded());
  }
  void settle() { time->flush(); }

  state::AppState app() const { return container->read(state::runtimeAppStateProvider); }
  void editConfig(const std::function<void(state::Config&)>& edit) {
    std::static_pointer_cast<qirvo::test::MemoryConfigStore>(container->readNotifier(state::configStoreProvider))
        ->replace(container->read(state::configStoreProvider).copyWith(edit));
  }
  static state::RemoteConfigState synced() {
    state::RemoteConfigState s = state::defaultRemoteConfigState();
    s.isRemoteSynced = true;
    return s;
  }
  bool windowShown() const { return windows->calls.contains(QStringLiteral("show")); }
  static bool logged(const QString& text) {
    for (const auto& l : viewerLogBuffer().lines())
      if (l.contains(text)) return true;
    return false;
  }

  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
  std::shared_ptr<qirvo::test::RecordingConfigApplyService> apply =
      std::make_shared<qirvo::test::RecordingConfigApplyService>();
  std::shared_ptr<qirvo::test::FakeSubscriptionService> subscriptions =
      std::make_shared<qirvo::test::FakeSubscriptionService>();
  std::shared_ptr<qirvo::test::FakeNetworkConflictDetector> detector =
      std::make_shared<qirvo::test::FakeNetworkConflictDetector>();
  std::shared_ptr<qirvo::test::RecordingNoticeController> notices =
      std::make_shared<qirvo::test::RecordingNoticeController>();
  std::shared_ptr<qirvo::test::RecordingDialogPresenter> presenter =
      std::make_shared<qirvo::test::RecordingDialogPresenter>();
  std::shared_ptr<qirvo::test::FakeNavigatorHandle> navigator = std::make_shared<qirvo::test::FakeNavigatorHandle>();
  std::shared_ptr<qirvo::test::FakeViewContext> screen = std::make_shared<qirvo::test::FakeViewContext>();
  std::shared_ptr<qirvo::test::RecordingWindowManager> windows = std::make_shared<qirvo::test::RecordingWindowManager>();
  std::shared_ptr<WindowController> window = std::make_shared<WindowController>(nullptr, nullptr, windows, [](int) {});
  std::shared_ptr<RecordingAutoLaunch> autoLaunch = std::make_shared<RecordingAutoLaunch>();
  std::vector<std::string> followersBuilt;
  int fullLogouts = 0;

  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<AppInitializer> initializer;
  std::vector<state::InitPhase> phases;
  state::ProviderSubscription phaseSub;

 private:
  std::function<bool(state::Ref&)> follower(std::string name) {
    return [this, name](state::Ref&) {
      followersBuilt.push_back(name);
      return true;
    };
  }
};

}  // namespace qirvo::shell::test
