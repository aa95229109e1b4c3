#include "app/services/endpoint/remote_endpoint_selector.h"

#include "app/services/endpoint/endpoint_health.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::services {

namespace {

void info(const QString& message) { shell::appLogger().tagInfo(QString::fromLatin1(kRemoteConfigLogTag), message); }

}  // namespace

QCoro::Task<std::optional<FeatureFlagConfig>> AntiLostConfigCache::load() {
  const std::shared_ptr<KeyValueStore> store = store_;
  try {
    const std::optional<std::string> text = co_await store->read(kAntiLostConfigKey);
    if (!text) co_return std::nullopt;
    const Json j = Json::parse(*text);
    if (!j.is_object()) throw records::DecodeError(std::string("expected a JSON object, got ") + j.type_name());
    FeatureFlagConfig endpoint = FeatureFlagConfig::fromJson(j);
    if (!endpoint.isUsable()) co_return std::nullopt;
    co_return endpoint;
  } catch (const std::exception& e) {
    info(QStringLiteral("读取失败: ") + QString::fromUtf8(e.what()));
  }
  co_return std::nullopt;
}

QCoro::Task<void> AntiLostConfigCache::save(FeatureFlagConfig endpoint) {
  const std::shared_ptr<KeyValueStore> store = store_;
  try {
    // A write the store reports as failed is logged by the store.
    if (co_await store->write(kAntiLostConfigKey, endpoint.toJson().dump())) info(QStringLiteral("已缓存"));
  } catch (const std::exception& e) {
    info(QStringLiteral("保存失败: ") + QString::fromUtf8(e.what()));
  }
}

RemoteEndpointSelector::RemoteEndpointSelector(std::shared_ptr<const AntiLostService> discovery,
                                               std::shared_ptr<AntiLostConfigCache> cache,
                                               std::shared_ptr<VuvaDarService> service, DiscoverySettings settings)
    : discovery_(std::move(discovery)),
      cache_(std::move(cache)),
      service_(std::move(service)),
      settings_(std::move(settings)) {
  if (!settings_.timers) settings_.timers = std::make_shared<async::SystemTimerFactory>();
}

QCoro::Task<bool> RemoteEndpointSelector::checkHealth(FeatureFlagConfig endpoint, int attempts) {
  // Copies: a selection may outlive its selector.
  const std::shared_ptr<VuvaDarService> service = service_;
  const DiscoverySettings settings = settings_;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (co_await checkEndpointHealth(endpoint, service, settings.selectorConnectTimeout, settings.selectorReceiveTimeout))
      co_return true;
    if (attempt == attempts) break;
    info(QStringLiteral("健康检查失败，%1ms 后重试").arg(settings.healthRetryPause.count()));
    co_await async::sleepFor(*settings.timers, settings.healthRetryPause);
  }
  co_return false;
}

QCoro::Task<std::optional<FeatureFlagConfig>> RemoteEndpointSelector::select(records::List<AntiLostInput> inputs,
                                                                             FeatureFlagConfig defaultEndpoint) {
  const std::shared_ptr<const AntiLostService> discovery = discovery_;
  const std::shared_ptr<AntiLostConfigCache> cache = cache_;
  const std::optional<FeatureFlagConfig> cached = co_await cache->load();
  if (cached && co_await checkHealth(*cached)) {
    info(QStringLiteral("使用缓存配置"));
    co_return cached;
  }
  if (co_await checkHealth(defaultEndpoint)) {
    info(QStringLiteral("使用默认地址"));
    co_return defaultEndpoint;
  }
  info(QStringLiteral("默认地址不可用，启动防丢服务..."));
  if (!inputs.empty() && discovery) {
    const std::optional<FeatureFlagConfig> found =
        co_await discovery->discover(std::vector<AntiLostInput>(inputs.begin(), inputs.end()));
    if (found && found->isUsable()) {
      co_await cache->save(*found);
      info(QStringLiteral("防丢服务成功"));
      co_return found;
    }
  }
  info(QStringLiteral("防丢服务失败"));
  co_return std::nullopt;
}

}  // namespace qirvo::services
