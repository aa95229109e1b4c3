// The subscription service over the persisted store, the backend and the
// sign-in state. It never parses the profile: it moves and keeps the text.
// Reads and writes wait for the store's first read, so a write during start-up
// is not undone by the stored value arriving after it.
#pragma once

#include <functional>
#include <memory>

#include "app/proxies/subscription/node_profile_request.h"
#include "app/proxies/subscription_service.h"

namespace qirvo::async {
class Clock;
}
namespace qirvo::state {
class ProviderContainer;
class SubscriptionStore;
}  // namespace qirvo::state

namespace qirvo::proxies {

class StoreSubscriptionService final : public SubscriptionService {
 public:
  using ProfileRequest = std::function<QCoro::Task<NodeProfileReply>()>;

  using SignedIn = std::function<bool()>;

  // Over subscriptionStoreProvider of `container`; the container and `clock`
  // (which dates fetched profiles) outlive the service.
  StoreSubscriptionService(state::ProviderContainer& container, ProfileRequest request, SignedIn isLoggedIn,
                           const async::Clock& clock);
  // Over the API client's profile request and the container's sign-in state.
  StoreSubscriptionService(state::ProviderContainer& container, std::shared_ptr<services::ApiClient> api,
                           const async::Clock& clock);

  QCoro::Task<bool> hasLocal() override;
  QCoro::Task<std::optional<Subscription>> fetchFromApi() override;
  QCoro::Task<void> save(Subscription subscription) override;
  QCoro::Task<std::optional<Subscription>> loadLocal() override;
  QCoro::Task<void> deleteSubscription() override;

  static constexpr const char* kId = "qirvo_subscription";
  static constexpr const char* kLabel = "Qirvo";

 private:
  state::SubscriptionStore& store() const;
  std::optional<Subscription> stored() const;

  state::ProviderContainer& container_;
  ProfileRequest request_;
  SignedIn isLoggedIn_;
  const async::Clock& clock_;
};

}  // namespace qirvo::proxies
