/*
 * Sets up the application services around the core: site addresses derived from the remote
 * configuration, sign-in and sign-out, the proxies service, preference repair and the set brought
 * up at start. Site addresses are recomputed when the remote state changes, and callers that hold
 * a reader function get the current ones at each call. Several rows read others just for their
 * effect, so that these exist before a service looks them up through the container. The eager row
 * at the end does nothing else.
 */
#include "app/shell/registry/registry_services.h"

#include <QString>

#include "app/account/auth_service.h"
#include "app/account/session/auth_state_notifier.h"
#include "app/account/logout_use_case.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/proxies/subscription_service.h"
#include "app/proxies/service/proxies_service.h"
#include "app/services/api/api_providers.h"
#include "app/config/apply/config_apply_service.h"
#include "app/core/control/control_providers.h"
#include "app/network/connectivity/local_address.h"
#include "app/services/deeplink/app_links_listener.h"
#include "app/services/deeplink/deep_link_coordinator.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/services/vuvadar/proxy_resolver_providers.h"
#include "app/shell/registry/keeping.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/registry/unprovided.h"
#include "app/shell/startup/app_path.h"
#include "app/state/persist/preference_store.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::services {

// A pure function of the remote state. A missing site configuration is replaced as a whole by the
// built-in one; single empty fields in a configuration that is present are not filled in.
SiteEndpoints siteEndpointsOf(const state::RemoteConfigState& remote) {
  const SiteConfig site = remote.siteConfig.value_or(builtInSiteConfig());
  const std::string code = remote.siteCode.value_or(std::string());
  SiteEndpoints e;
  e.apiBaseUrl = site.apiBaseUrl;
  // Plain concatenation with no separator added, so the slash must come from one of the parts:
  // "base" and "/login" give "base/login", while "base" and "login" give "baselogin".
  e.inAppLoginUrl = site.inAppBaseUrl + site.loginPath;
  e.inAppRegisterUrl = site.inAppBaseUrl + site.registerPath;
  // Blanks are ignored for this test but kept in the code itself: a code of two spaces gives
  // false, while " ab " gives true and is still passed on as " ab " below.
  e.hasSiteCode = !QString::fromStdString(code).trimmed().isEmpty();
  e.showSiteCodeInput = remote.showSiteCodeInput;
  e.siteCode = code;
  // The browser pages have the same paths as the in-app ones but start from the general base
  // address.
  e.browserLoginUrl = site.baseUrl + site.loginPath;
  e.browserRegisterUrl = site.baseUrl + site.registerPath;
  return e;
}

// Watches the remote state, so the endpoints are derived again after each change of it.
const state::Provider<SiteEndpoints> siteEndpointsProvider{
    "siteEndpointsProvider", [](state::Ref& ref) { return siteEndpointsOf(ref.watch(remoteConfigStateStoreProvider)); },
    state::Lifetime::keepAlive};

std::function<SiteEndpoints()> siteEndpointsReader(state::Ref ref) {
  // The ref is copied into the function, which can thus be stored. Its holder sees new endpoints
  // at the next call without being rebuilt.
  return [ref] { return ref.read(siteEndpointsProvider); };
}

}  // namespace qirvo::services

namespace qirvo::account {

const state::Provider<std::shared_ptr<AuthService>> authServiceProvider{
    "authServiceProvider",
    [](state::Ref& ref) {
      // The service is given just the container. These two reads bring up the API client and the
      // sign-in state before it is constructed.
      ref.read(services::apiClientProvider);
      ref.readNotifier(authStateProvider);
      return std::make_shared<AuthService>(ref.container());
    },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<LogoutUseCase>> logoutUseCaseProvider{
    "logoutUseCaseProvider",
    [](state::Ref& ref) {
      // Held by the stop action below, so the VPN controller lives as long as the use case that
      // may have to stop it.
      const std::shared_ptr<core::VpnController> vpn = ref.read(core::vpnControllerProvider);
      return std::make_shared<LogoutUseCase>(LogoutUseCase::Dependencies{
          .container = &ref.container(),
          .authService = ref.read(authServiceProvider),
          .subscriptionService = ref.read(proxies::subscriptionServiceProvider),
          .proxySelectionService = ref.read(proxies::proxySelectionServiceProvider),
          .stopVpn = [vpn]() -> QCoro::Task<void> {
            // The task is kept in a local, and so in the coroutine frame, until it has finished.
            // The action completes when the stop does, so sign-out can wait for it.
            auto stop = vpn->stop();
            co_await std::move(stop);
          }});
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::account

namespace qirvo::proxies {
// The local address comes from the system's interface listing; the refresher
// waits on the container's timers, which it keeps as long as itself.
const state::Provider<std::shared_ptr<ProxiesService>> proxiesServiceProvider{
    "proxiesServiceProvider",
    [](state::Ref& ref) {
      auto controller = ref.read(core::coreControllerProvider);
      std::shared_ptr<async::TimerFactory> timers = ref.read(shell::containerTimersProvider);
      auto localIp = shell::keeping<network::LocalIpRefresher>(
          std::make_shared<network::LocalIpRefresher>(ref.container(), *timers,
                                                      std::make_shared<network::SystemLocalInterfaces>()),
          {timers});
      // The refresher is moved in and brings its timers along, so the controller is the one
      // reference left to keep here.
      auto service = std::make_shared<ProxiesService>(ref.container(), *controller, std::move(localIp));
      return shell::keeping<ProxiesService>(service, {controller});
    },
    state::Lifetime::keepAlive};
}  // namespace qirvo::proxies

namespace qirvo::shell {


// Both are optional and every reader leaves the login item or the tray alone
// without them: without an entry's override the rows are absent, not failing,
// and start-up goes on past them. The tray's controller is kept: it holds the
// menu last sent, which the tray's clicks are looked up in.
const state::Provider<std::shared_ptr<AutoLaunchService>> autoLaunchServiceProvider{
    "autoLaunchServiceProvider", [](state::Ref&) { return std::shared_ptr<AutoLaunchService>(); }};
const state::Provider<std::shared_ptr<TrayController>> trayControllerProvider{
    "trayControllerProvider", [](state::Ref&) { return std::shared_ptr<TrayController>(); },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<state::PreferencesRepair>> preferencesRepairProvider{
    "preferencesRepairProvider",
    [](state::Ref& ref) {
      // Read for its effect, before the repair is built; the value is not passed on.
      ref.read(ui::dialogPresenterProvider);
      auto paths = ref.read(appPathProvider);
      auto store = ref.read(preferenceStoreProvider);
      // The home directory is worked out when the repair asks for it, and the captured pointer
      // keeps the paths alive until then.
      return std::make_shared<state::PreferencesRepair>(
          store, [paths]() -> QCoro::Task<QString> { co_return paths->homeDir(); });
    },
    state::Lifetime::keepAlive};

// A row without a value or dependencies; reading it has no effect beyond creating it.
const state::Provider<std::monostate> emptyVoidProvider{
    "emptyVoidProvider", [](state::Ref&) { return std::monostate{}; }, state::Lifetime::keepAlive};

const state::Provider<std::monostate> eagerServicesProvider{"eagerServicesProvider",
                                                            [](state::Ref& ref) {
                                                              // The reads run in this order, and an exception from
                                                              // one leaves those after it unread. The row is
                                                              // keep-alive, so reading it again returns the stored
                                                              // empty value and does not repeat them. A service
                                                              // that must be up from the start, without a reader
                                                              // of its own, is added here.
                                                              ref.read(ui::dialogPresenterProvider);
                                                              ref.read(services::proxyResolverProvider);
                                                              ref.read(services::appLinksListenerProvider);
                                                              ref.read(autoLaunchServiceProvider);
                                                              ref.read(emptyVoidProvider);
                                                              return std::monostate{};
                                                            },
                                                            state::Lifetime::keepAlive};

}  // namespace qirvo::shell
