/*
 * Registers the container-wide subscription service, built over the container's store and API
 * client.
 */
#include "app/proxies/subscription_service.h"

#include "app/proxies/subscription/subscription_fetch_service.h"
#include "app/services/api/api_providers.h"
#include "app/state/async/clock.h"

namespace qirvo::proxies {

const state::Provider<std::shared_ptr<SubscriptionService>> subscriptionServiceProvider{
    "subscriptionServiceProvider",
    [](state::Ref& ref) -> std::shared_ptr<SubscriptionService> {
      // The service keeps only a reference to its clock, so the clock is static and outlives the
      // factory call; services made here share it.
      static const async::SystemClock clock;
      return std::make_shared<StoreSubscriptionService>(ref.container(), ref.read(services::apiClientProvider), clock);
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::proxies
