// The subscription profile as the apply run, start-up and logout reach it:
// whether one is stored, a fetch from the backend, storing and reading the
// stored copy.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>

#include "app/proxies/models/subscription.h"
#include "app/state/provider/provider.h"

namespace qirvo::proxies {

class SubscriptionService {
 public:
  virtual ~SubscriptionService() = default;
  // Waits for the subscription store's first read.
  virtual QCoro::Task<bool> hasLocal() = 0;
  // The profile from the backend with now as its update time, or none (not
  // signed in, or the backend refused; the reason is logged).
  virtual QCoro::Task<std::optional<Subscription>> fetchFromApi() = 0;
  virtual QCoro::Task<void> save(Subscription subscription) = 0;
  // Waits for the subscription store's first read.
  virtual QCoro::Task<std::optional<Subscription>> loadLocal() = 0;
  // Forgets the stored copy (logout).
  virtual QCoro::Task<void> deleteSubscription() = 0;
};

// Keep-alive: the store, the container's API client and sign-in state, the
// system clock.
extern const state::Provider<std::shared_ptr<SubscriptionService>> subscriptionServiceProvider;

}  // namespace qirvo::proxies
