#include "app/state/stores/subscription_store.h"

namespace qirvo::state {

std::string SubscriptionStore::encode(const std::optional<proxies::Subscription>& s) {
  if (!s) return "null";
  return s->toJson().dump(-1, ' ', false, records::Json::error_handler_t::replace);
}

std::optional<proxies::Subscription> SubscriptionStore::decode(const std::string& text) {
  const records::Json j = records::Json::parse(text);
  if (j.is_null()) return std::nullopt;
  return proxies::Subscription::fromJson(j);
}

std::optional<proxies::Subscription> SubscriptionStore::build() {
  auto storage = ref().read(persistStorageProvider);
  binding_ = bindPersistence(*this, &ref().container(), storage, kSubscriptionKey, &SubscriptionStore::encode,
                             &SubscriptionStore::decode, storage->nowFunction());
  return std::nullopt;
}

void SubscriptionStore::save(proxies::Subscription subscription) { setState(std::move(subscription)); }
void SubscriptionStore::clear() { setState(std::nullopt); }

QCoro::Task<void> SubscriptionStore::loaded() const {
  auto binding = binding_;
  if (!binding) co_return;
  auto wait = binding->whenLoaded();
  co_await std::move(wait);
}

}  // namespace qirvo::state
