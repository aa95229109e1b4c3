#include "app/proxies/subscription_service.h"

#include "app/state/provider/state_error.h"

namespace qirvo::proxies {

const state::Provider<std::shared_ptr<SubscriptionService>> subscriptionServiceProvider{
    "subscriptionServiceProvider",
    [](state::Ref&) -> std::shared_ptr<SubscriptionService> {
      throw state::StateError("subscriptionServiceProvider: no subscription service is installed");
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::proxies
