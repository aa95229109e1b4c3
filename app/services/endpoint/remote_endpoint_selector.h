#pragma once
// Which endpoint of the feature-flag service to use: the one discovery found
// last (kept in the secure store), else the built-in one, else a new one from
// discovery. Nothing here throws; no working endpoint is none.
#include <QCoroTask>

#include <memory>
#include <optional>

#include "app/services/antilost/anti_lost_service.h"
#include "app/services/endpoint/discovery_settings.h"
#include "app/services/remote_config/anti_lost_inputs_store.h"
#include "app/services/remote_config/remote_config.h"

namespace qirvo::services {

inline constexpr const char* kAntiLostConfigKey = "anti_lost_config";

// The last endpoint discovery found, as {"apiKey", "hostURL"} with the host
// template: every load draws its random labels anew.
class AntiLostConfigCache final : public EndpointCache {
 public:
  explicit AntiLostConfigCache(std::shared_ptr<KeyValueStore> store) : store_(std::move(store)) {}

  // None for nothing stored, an unusable entry or one that does not read (logged).
  QCoro::Task<std::optional<FeatureFlagConfig>> load() override;
  QCoro::Task<void> save(FeatureFlagConfig endpoint);

 private:
  std::shared_ptr<KeyValueStore> store_;
};

class RemoteEndpointSelector final : public EndpointSelector {
 public:
  RemoteEndpointSelector(std::shared_ptr<const AntiLostService> discovery, std::shared_ptr<AntiLostConfigCache> cache,
                         std::shared_ptr<VuvaDarService> service, DiscoverySettings settings = {});

  // The cached endpoint when healthy, else the default when healthy, else a
  // usable one from discovery (then cached), else none.
  QCoro::Task<std::optional<FeatureFlagConfig>> select(records::List<AntiLostInput> inputs,
                                                       FeatureFlagConfig defaultEndpoint) override;
  // Up to `attempts` health checks with the selector's short time-outs, a
  // pause after each failed one but the last.
  QCoro::Task<bool> checkHealth(FeatureFlagConfig endpoint, int attempts) override;
  QCoro::Task<bool> checkHealth(FeatureFlagConfig endpoint) { return checkHealth(std::move(endpoint), settings_.healthAttempts); }

 private:
  std::shared_ptr<const AntiLostService> discovery_;
  std::shared_ptr<AntiLostConfigCache> cache_;
  std::shared_ptr<VuvaDarService> service_;
  DiscoverySettings settings_;
};

}  // namespace qirvo::services
