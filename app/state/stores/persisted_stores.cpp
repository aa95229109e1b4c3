#include "app/state/stores/persisted_stores.h"

#include "app/account/session/auth_state_notifier.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/proxy_selection_store.h"
#include "app/state/stores/subscription_store.h"

namespace qirvo::state {

QCoro::Task<void> preloadPersistedStores(ProviderContainer& container) {
  auto config = container.readNotifier(configStoreProvider)->loaded();
  auto selection = container.readNotifier(proxySelectionStoreProvider)->loaded();
  auto subscription = container.readNotifier(subscriptionStoreProvider)->loaded();
  co_await std::move(config);
  co_await std::move(selection);
  co_await std::move(subscription);
  try {
    auto auth = account::authStateProvider.futureIn(container);
    co_await std::move(auth);
  } catch (...) {
    // A failed load shows the login page; it does not stop the start.
  }
}

}  // namespace qirvo::state
