// The backend, account, proxies and application-start rows: the site
// endpoints derived from the remote configuration, the auth service, the
// start-up services and the rows whose objects later subsystems supply
// (typed by the interface their users need; their builds fail with a state
// error naming the row until then).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "app/state/models/remote_config_state.h"
#include "app/state/provider/provider.h"
#include "app/state/records/record.h"

namespace qirvo::state {
class PreferencesRepair;
}

namespace qirvo::services {

// Where the login and registration pages and the API live; texts are joined
// without adding or removing a separator.
struct SiteEndpoints {
  std::string apiBaseUrl;
  std::string inAppLoginUrl;
  std::string inAppRegisterUrl;
  bool hasSiteCode = false;  // the site code is not blank
  bool showSiteCodeInput = false;
  std::string siteCode;  // as stored
  std::string browserLoginUrl;
  std::string browserRegisterUrl;
  QIRVO_RECORD(SiteEndpoints, apiBaseUrl, inAppLoginUrl, inAppRegisterUrl, hasSiteCode, showSiteCodeInput, siteCode,
               browserLoginUrl, browserRegisterUrl)
};

SiteEndpoints siteEndpointsOf(const state::RemoteConfigState& remote);

// Rebuilt whenever the remote configuration changes.
extern const state::Provider<SiteEndpoints> siteEndpointsProvider;
// The current endpoints at each call, for objects built once.
std::function<SiteEndpoints()> siteEndpointsReader(state::Ref ref);

}  // namespace qirvo::services

namespace qirvo::account {
class AuthService;
class LogoutUseCase;
extern const state::Provider<std::shared_ptr<AuthService>> authServiceProvider;
extern const state::Provider<std::shared_ptr<LogoutUseCase>> logoutUseCaseProvider;
}  // namespace qirvo::account

namespace qirvo::proxies {
class ProxiesService;
extern const state::Provider<std::shared_ptr<ProxiesService>> proxiesServiceProvider;
}  // namespace qirvo::proxies

namespace qirvo::shell {
class AutoLaunchService;
class TrayController;
extern const state::Provider<std::shared_ptr<AutoLaunchService>> autoLaunchServiceProvider;
extern const state::Provider<std::shared_ptr<TrayController>> trayControllerProvider;
extern const state::Provider<std::shared_ptr<state::PreferencesRepair>> preferencesRepairProvider;
// Building it brings the presenter, the HTTP proxy function, the link listener,
// the launch-at-login service and the one-second clock into being.
extern const state::Provider<std::monostate> eagerServicesProvider;
extern const state::Provider<std::monostate> emptyVoidProvider;
}  // namespace qirvo::shell
