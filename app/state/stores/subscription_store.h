// The stored subscription profile, bound to "qirvo_subscription"; no
// subscription is stored as the text "null".
#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>

#include "app/proxies/models/subscription.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/provider/persist_binding.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

inline constexpr const char* kSubscriptionKey = "qirvo_subscription";

class SubscriptionStore : public Notifier<std::optional<proxies::Subscription>> {
 public:
  std::optional<proxies::Subscription> build() override;

  void save(proxies::Subscription subscription);
  void clear();

  QCoro::Task<void> loaded() const;

  static std::string encode(const std::optional<proxies::Subscription>& s);
  static std::optional<proxies::Subscription> decode(const std::string& text);

 private:
  std::shared_ptr<PersistBinding<std::optional<proxies::Subscription>>> binding_;
};

inline const NotifierProvider<SubscriptionStore> subscriptionStoreProvider{"subscriptionStoreProvider",
                                                                           Lifetime::keepAlive};

}  // namespace qirvo::state
