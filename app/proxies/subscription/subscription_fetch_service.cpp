/*
 * Moves the subscription profile between the backend, the persisted store and the callers. A fetch
 * only returns a Subscription; it is kept once a caller hands it to save. The operations on the
 * store await its first read and then look at it or change it, while a fetch checks the sign-in
 * state before it sends anything.
 */
#include "app/proxies/subscription/subscription_fetch_service.h"

#include <chrono>

#include "app/account/auth_service.h"
#include "app/services/api/api_client.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/clock.h"
#include "app/state/provider/provider_container.h"
#include "app/state/stores/subscription_store.h"

namespace qirvo::proxies {
namespace {

void logInfo(const QString& message) { shell::appLogger().tagInfo(QStringLiteral("SUBSCRIPTION"), message); }

}  // namespace

StoreSubscriptionService::StoreSubscriptionService(state::ProviderContainer& container, ProfileRequest request,
                                                   SignedIn isLoggedIn, const async::Clock& clock)
    : container_(container), request_(std::move(request)), isLoggedIn_(std::move(isLoggedIn)), clock_(clock) {}

// Delegates to the constructor above. The request closure shares ownership of the API client, and
// an AuthService is made for each check, so the sign-in state is the one at the time of the fetch.
StoreSubscriptionService::StoreSubscriptionService(state::ProviderContainer& container,
                                                   std::shared_ptr<services::ApiClient> api,
                                                   const async::Clock& clock)
    : StoreSubscriptionService(
          container, [api = std::move(api)] { return getNodeProfile(*api); },
          [c = &container] { return account::AuthService(*c).isLoggedIn(); }, clock) {}

// Looked up at each use, so no reference to the store is carried over an await.
state::SubscriptionStore& StoreSubscriptionService::store() const {
  return *container_.readNotifier(state::subscriptionStoreProvider);
}

std::optional<Subscription> StoreSubscriptionService::stored() const {
  return container_.read(state::subscriptionStoreProvider);
}

QCoro::Task<bool> StoreSubscriptionService::hasLocal() {
  // Without this wait, a subscription that is stored but not yet read would count as missing.
  auto load = store().loaded();
  co_await std::move(load);
  co_return stored().has_value();
}

QCoro::Task<std::optional<Subscription>> StoreSubscriptionService::fetchFromApi() {
  if (!isLoggedIn_()) {
    logInfo(QStringLiteral("未登录，无法获取订阅"));
    co_return std::nullopt;
  }
  logInfo(QStringLiteral("正在从 API 获取订阅配置..."));
  auto call = request_();
  const NodeProfileReply reply = co_await std::move(call);
  // A successful reply without data is treated as a failure too, since the content below is taken
  // from the data.
  if (!reply.success || !reply.data) {
    // The backend's message goes to the log through SensitiveValue, not as raw text.
    logInfo(QStringLiteral("获取订阅失败: ") + shell::SensitiveValue(QString::fromStdString(reply.msg)).toString());
    co_return std::nullopt;
  }
  const QString profile = QString::fromStdString(reply.data->profile);
  // The log gets the length and not the profile itself. It counts UTF-16 units, so it can be
  // smaller than the byte size of the content: "é" is two bytes in UTF-8 but counts as 1.
  logInfo(QStringLiteral("成功获取配置，长度: ") + QString::number(profile.size()));
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(clock_.wallNow().time_since_epoch());
  // The id and label are constants, so a newly fetched profile carries the same identity as the
  // one before it. The update time comes from the injected clock, not from the backend.
  co_return Subscription{.id = kId,
                         .content = reply.data->profile,
                         .label = kLabel,
                         .lastUpdateDate = state::IsoDateTime::fromMicrosecondsSinceEpoch(since.count(), false)};
}

QCoro::Task<void> StoreSubscriptionService::save(Subscription subscription) {
  logInfo(QStringLiteral("保存订阅配置 id=") + QString::fromStdString(subscription.id));
  // A value set before the first read would be replaced by the stored one.
  auto load = store().loaded();
  co_await std::move(load);
  store().save(std::move(subscription));
}

QCoro::Task<std::optional<Subscription>> StoreSubscriptionService::loadLocal() {
  auto load = store().loaded();
  co_await std::move(load);
  std::optional<Subscription> value = stored();
  // Nothing is logged when no subscription is stored; a stored one without an update time is
  // logged with "null" as its date.
  if (value) {
    const QString date = value->lastUpdateDate ? QString::fromStdString(value->lastUpdateDate->toText())
                                               : QStringLiteral("null");
    logInfo(QStringLiteral("加载订阅配置成功，更新时间: ") + date);
  }
  co_return value;
}

QCoro::Task<void> StoreSubscriptionService::deleteSubscription() {
  logInfo(QStringLiteral("删除订阅配置"));
  auto load = store().loaded();
  co_await std::move(load);
  store().clear();
}

}  // namespace qirvo::proxies
