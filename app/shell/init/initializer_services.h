#pragma once
// What the app initializer asks of the services it holds: the app controller,
// the preference repair, the health check, the core lifecycle with its
// executor, the macOS DNS manager, the VPN controller, the proxy mode, the
// auth service, the remote configuration's start, the managed assets and the
// deep-link coordinator. The application's set is the real objects
// (appInitializerServices, read when the initializer is created); tests record.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/network/dns/mac_dns_records.h"
#include "app/state/provider/provider.h"
#include "app/state/models/remote_config_state.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::config {
class ConfigApplyService;
}
namespace qirvo::core {
class AppController;
class CoreLifecycleService;
class VpnController;
}  // namespace qirvo::core
namespace qirvo::services {
class DeepLinkCoordinator;
}
namespace qirvo::state {
class PreferencesRepair;
class ProviderContainer;
class StartupHealthCheck;
}  // namespace qirvo::state

namespace qirvo::shell {

class InitializerServices {
 public:
  using Action = std::function<QCoro::Task<void>()>;
  using RemoteStateListener = std::function<void(const state::RemoteConfigState&)>;
  using InstallConfigHandler = std::function<void(const QString& url)>;

  virtual ~InitializerServices();

  // AppController.
  virtual QCoro::Task<void> updateTray(bool force) = 0;
  virtual QCoro::Task<void> exitApp() = 0;
  // PreferencesRepair.run.
  virtual QCoro::Task<void> repairPreferences(Action onCorrupted) = 0;
  // StartupHealthCheck.run; the report is not used.
  virtual void runHealthCheck() = 0;

  // The macOS DNS manager, when this platform has one.
  virtual bool hasDnsManager() = 0;
  virtual QCoro::Task<bool> hasPendingDnsRestore() = 0;
  virtual QCoro::Task<void> reconcileDns() = 0;
  virtual std::optional<network::MacDnsRestoreFailure> lastDnsRestoreFailure() = 0;
  // CoreLifecycleService.ensureCoreReady with administrator rights required,
  // as the executor operation "connect-dns".
  virtual QCoro::Task<bool> ensureCoreReadyForDns(ui::ViewContextPtr context) = 0;
  // CoreLifecycleService.connect (the operation "connect").
  virtual QCoro::Task<bool> connectCore(ui::ViewContextPtr context, std::function<void()> onReady) = 0;
  // ProxyModeNotifier.refresh.
  virtual QCoro::Task<void> refreshProxyMode() = 0;

  // VpnController.
  virtual QCoro::Task<void> refreshRunState(bool applyTasks) = 0;
  virtual QCoro::Task<void> requestStart(ui::ViewContextPtr context) = 0;
  virtual QCoro::Task<void> stopVpn() = 0;

  // AuthService.
  virtual bool isLoggedIn() = 0;
  virtual void handFullLogoutToAuth(Action fullLogout) = 0;
  virtual QCoro::Task<void> initAuthOnStartup() = 0;
  // RemoteConfig's start; the listener gets every published state.
  virtual QCoro::Task<void> startRemoteConfig(RemoteStateListener listener) = 0;
  // configureUpdatableAssetsAtStartup over the start-up VuvaDarService.
  virtual QCoro::Task<void> configureUpdatableAssets(bool enabled, QString manifestUrl) = 0;

  // DeepLinkCoordinator: the login callback (which publishes the deep-link
  // slot), the VPN toggle, and the link listener's intake.
  virtual void bindLoginCallback() = 0;
  virtual void bindVpnToggle() = 0;
  virtual QCoro::Task<void> listenAppLinks(InstallConfigHandler installConfig) = 0;
};

// The start of the remote configuration with a listener for every published
// state: the app's start over the secure store, the start-up VuvaDarService
// and the container's timers, unless overridden.
using RemoteConfigStart = std::function<QCoro::Task<void>(InitializerServices::RemoteStateListener listener)>;
extern const state::Provider<RemoteConfigStart> remoteConfigStartProvider;

// The objects appInitializerProvider reads, in its order.
struct AppInitializerParts {
  std::shared_ptr<core::CoreLifecycleService> coreLifecycle;
  std::shared_ptr<core::AppController> appController;
  std::shared_ptr<state::PreferencesRepair> preferencesRepair;
  std::shared_ptr<services::DeepLinkCoordinator> deepLinks;
  std::shared_ptr<state::StartupHealthCheck> healthCheck;
  std::shared_ptr<config::ConfigApplyService> configApply;
  std::shared_ptr<core::VpnController> vpn;
};

// The real objects; the rest (executor, DNS manager, proxy mode, auth
// service, remote configuration, assets) is read from the container when used.
std::shared_ptr<InitializerServices> appInitializerServices(state::ProviderContainer& container,
                                                            AppInitializerParts parts);

}  // namespace qirvo::shell
