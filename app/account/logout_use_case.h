#pragma once
// The application's one full logout: stops the VPN, removes what belongs to
// the account (the stored subscription profile, the proxy choices, the groups
// shown) and clears the login state, after which the root gate shows the login
// page. The settings, the site code, the plugins and the installation id stay;
// nothing is sent to the backend.
//
//   co_await container.read(logoutUseCaseProvider)->execute();
//
// The VPN stop and the two store clearings are logged and passed over when they
// fail; emptying the groups and clearing the login state pass their error on.
// It holds no state, so two runs at once both leave the same end state.
#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/shell/registry/registry_services.h"

namespace qirvo::proxies {
class ProxySelectionService;
class SubscriptionService;
}  // namespace qirvo::proxies
namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::account {

inline constexpr const char* kLogoutLogTag = "LOGOUT";

class LogoutUseCase {
 public:
  struct Dependencies {
    state::ProviderContainer* container = nullptr;  // isStartProvider, runtimeAppStateProvider
    std::shared_ptr<AuthService> authService;
    std::shared_ptr<proxies::SubscriptionService> subscriptionService;
    std::shared_ptr<proxies::ProxySelectionService> proxySelectionService;
    std::function<QCoro::Task<void>()> stopVpn;  // VpnController.stop
  };

  explicit LogoutUseCase(Dependencies deps);

  QCoro::Task<void> execute();

 private:
  Dependencies deps_;
};

}  // namespace qirvo::account
