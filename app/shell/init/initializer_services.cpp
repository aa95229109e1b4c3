/*
 * Connects the start-up sequence's abstract service calls to the application's real objects. Some
 * targets arrive ready-made in AppInitializerParts and are held as long as the adapter lives; the
 * others are read from the container at each call. Most methods simply forward and await, so
 * errors pass through to the caller. The start of the remote configuration goes through a provider
 * of its own, which lets it be overridden without replacing the whole adapter.
 */
#include "app/shell/init/initializer_services.h"

#include <filesystem>

#include "app/account/app_links_listener.h"
#include "app/account/auth_service.h"
#include "app/core/control/app_controller.h"
#include "app/core/executor/core_executor.h"
#include "app/core/lifecycle/core_lifecycle_service.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/network/assets/asset_bundle.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/network/geo/geo_file_manager.h"
#include "app/services/api/api_providers.h"
#include "app/services/assets/asset_update_triggers.h"
#include "app/services/assets/managed_asset_bundle.h"
#include "app/services/deeplink/deep_link_coordinator.h"
#include "app/services/remote_config/app_remote_config_start.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_network.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/startup/app_path.h"
#include "app/state/models/startup_health_check.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/preference_store.h"

namespace qirvo::shell {

// Defined out of line as the class's only virtual function that is not pure, which gives the
// compiler one place to emit the vtable.
InitializerServices::~InitializerServices() = default;

// The value is a function, so reading the provider starts nothing; storage, service and timers are
// looked up only when that function is called.
const state::Provider<RemoteConfigStart> remoteConfigStartProvider{
    "remoteConfigStartProvider",
    [](state::Ref& ref) -> RemoteConfigStart {
      // The returned function outlives this call, so it captures the container's address instead
      // of ref. The container must outlive the function.
      state::ProviderContainer* container = &ref.container();
      return [container](InitializerServices::RemoteStateListener listener) -> QCoro::Task<void> {
        services::AppRemoteConfigSources sources;
        std::shared_ptr<state::SecureStorage> secure = container->read(state::secureStorageProvider);
        // The key-value store and the cache key wrap the same secure storage object.
        sources.secure = std::make_shared<services::SecureKeyValueStore>(secure);
        sources.cacheKeys = std::make_shared<services::SecureStorageFeatureCacheKey>(secure);
        sources.service = container->read(services::startupVuvaDarServiceProvider);
        // A home directory of /home/u gives /home/u/feature_cache.
        sources.featureCacheDirectory =
            std::filesystem::path(container->read(appPathProvider)->homeDir().toStdString()) / "feature_cache";
        sources.timers = container->read(containerTimersProvider);
        services::RemoteConfigStartInputs inputs = services::appRemoteConfigStartInputs(std::move(sources));
        co_await services::startRemoteConfig(std::move(inputs), std::move(listener));
      };
    },
    state::Lifetime::keepAlive};

namespace {

class AppInitializerServices final : public InitializerServices {
 public:
  AppInitializerServices(state::ProviderContainer& container, AppInitializerParts parts)
      : container_(container), parts_(std::move(parts)) {}

  QCoro::Task<void> updateTray(bool force) override { co_await parts_.appController->updateTray(force); }
  QCoro::Task<void> exitApp() override { co_await parts_.appController->exit(); }
  QCoro::Task<void> repairPreferences(Action onCorrupted) override {
    co_await parts_.preferencesRepair->run(std::move(onCorrupted));
  }
  void runHealthCheck() override { parts_.healthCheck->run(); }

  bool hasDnsManager() override { return dns() != nullptr; }
  QCoro::Task<bool> hasPendingDnsRestore() override {
    // The local shared_ptr lives in the coroutine frame and keeps the manager alive across the
    // await. It is dereferenced untested, so hasDnsManager must have returned true before this or
    // reconcileDns is called.
    std::shared_ptr<network::MacosDnsManager> manager = dns();
    co_return co_await manager->hasPendingRestore();
  }
  QCoro::Task<void> reconcileDns() override {
    std::shared_ptr<network::MacosDnsManager> manager = dns();
    co_await manager->reconcile();
  }
  // Can be called without a manager, unlike the two DNS coroutines above; the result is then
  // empty, the same as when no failure is recorded.
  std::optional<network::MacDnsRestoreFailure> lastDnsRestoreFailure() override {
    std::shared_ptr<network::MacosDnsManager> manager = dns();
    return manager ? manager->lastRestoreFailure() : std::nullopt;
  }
  QCoro::Task<bool> ensureCoreReadyForDns(ui::ViewContextPtr context) override {
    std::shared_ptr<core::CoreExecutor> executor = container_.read(core::coreExecutorProvider);
    std::shared_ptr<core::CoreLifecycleService> lifecycle = parts_.coreLifecycle;
    // Captures by value, so the lifecycle service and the context stay valid however late the
    // executor runs the body. The operation's number and handle are not needed and stay unnamed.
    // The true passed on is the demand for administrator rights.
    auto body = [lifecycle, context](int, core::ExecutorHandle&) -> QCoro::Task<bool> {
      co_return co_await lifecycle->ensureCoreReady(context, true);
    };
    co_return co_await executor->run(QStringLiteral("connect-dns"), body);
  }
  QCoro::Task<bool> connectCore(ui::ViewContextPtr context, std::function<void()> onReady) override {
    co_return co_await parts_.coreLifecycle->connect(std::move(context), std::move(onReady));
  }
  QCoro::Task<void> refreshProxyMode() override {
    std::shared_ptr<core::ProxyModeNotifier> proxyMode = container_.read(core::proxyModeNotifierProvider);
    co_await proxyMode->refresh();
  }

  QCoro::Task<void> refreshRunState(bool applyTasks) override { co_await parts_.vpn->refreshRunState(applyTasks); }
  QCoro::Task<void> requestStart(ui::ViewContextPtr context) override {
    co_await parts_.vpn->requestStart(false, std::move(context));
  }
  QCoro::Task<void> stopVpn() override { co_await parts_.vpn->stop(); }

  bool isLoggedIn() override { return auth()->isLoggedIn(); }
  void handFullLogoutToAuth(Action fullLogout) override { auth()->setFullLogoutHandler(std::move(fullLogout)); }
  QCoro::Task<void> initAuthOnStartup() override {
    std::shared_ptr<account::AuthService> service = auth();
    co_await service->initOnStartup();
  }
  QCoro::Task<void> startRemoteConfig(RemoteStateListener listener) override {
    // A lambda coroutine reads its captures from the closure, not from its own frame. Holding the
    // function in a local keeps that closure in place until the await ends; awaiting a call on a
    // temporary copy inside a helper would not.
    RemoteConfigStart start = container_.read(remoteConfigStartProvider);
    co_await start(std::move(listener));
  }
  // manifestUrl is taken by value so that the coroutine frame owns the text while it is suspended.
  // slot is passed on as a plain reference, so the local shared_ptr has to last until the await is
  // over.
  QCoro::Task<void> configureUpdatableAssets(bool enabled, QString manifestUrl) override {
    std::shared_ptr<network::UpdatableAssets> slot = container_.read(network::updatableAssetsProvider);
    std::shared_ptr<const network::AssetBundle> builtIn = std::make_shared<network::ResourceAssetBundle>();
    services::AssetUpdateClientFactory factory = services::assetUpdateClientFactory(container_);
    co_await services::configureUpdatableAssetsAtStartup(*slot, builtIn, factory, enabled, manifestUrl);
  }

  void bindLoginCallback() override { parts_.deepLinks->bindLoginCallback(); }
  void bindVpnToggle() override { parts_.deepLinks->bindVpnToggle(); }
  QCoro::Task<void> listenAppLinks(InstallConfigHandler installConfig) override {
    std::shared_ptr<account::AppLinksListener> links = parts_.deepLinks->links();
    // Without a listener the task completes normally and installConfig is never called.
    if (!links) co_return;
    co_await links->initAppLinksListen(std::move(installConfig));
  }

 private:
  // Looked up again on each call and not cached, so the adapter holds no manager of its own
  // between calls. Null means that the platform has none.
  std::shared_ptr<network::MacosDnsManager> dns() { return container_.read(network::macosDnsManagerProvider); }
  std::shared_ptr<account::AuthService> auth() { return container_.read(account::authServiceProvider); }

  // Not owned: the container must outlive the adapter and its unfinished coroutines, since several
  // methods read from it when called.
  state::ProviderContainer& container_;
  AppInitializerParts parts_;
};

}  // namespace

// Takes over the shared pointers in parts without checking them. Most methods dereference their
// part directly, so the caller has to fill in the ones that will be used.
std::shared_ptr<InitializerServices> appInitializerServices(state::ProviderContainer& container,
                                                            AppInitializerParts parts) {
  return std::make_shared<AppInitializerServices>(container, std::move(parts));
}

}  // namespace qirvo::shell
