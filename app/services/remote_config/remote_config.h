#pragma once
// The app's one client of the feature-flag service: one live connection, a
// refresh every 300 s, and every change of the features published as a
// RemoteConfigState. A usable feature cache starts it without the network;
// the network connection replaces the cache one in the background.
//
//   auto rc = std::make_shared<RemoteConfig>(deps, inputs, [](const RemoteConfigState& s) { ... });
//   co_await rc->initialize(attributeInputs);
//   rc->refreshIfDue();  // when the app returns to the foreground
//
// Every initialisation is numbered; a result whose number is no longer
// current is logged and dropped, and so is an outcome of a replaced client.
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/remote_config/feature_flag_connection.h"
#include "app/services/remote_config/remote_config_features.h"
#include "app/services/site/site_config_resolver.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::services {

// The endpoint last found by discovery.
class EndpointCache {
 public:
  virtual ~EndpointCache();
  virtual QCoro::Task<std::optional<FeatureFlagConfig>> load() = 0;
};

// Chooses the endpoint to connect to: the cached, the built-in, else discovery.
class EndpointSelector {
 public:
  virtual ~EndpointSelector();
  virtual QCoro::Task<std::optional<FeatureFlagConfig>> select(records::List<AntiLostInput> inputs,
                                                               FeatureFlagConfig defaultEndpoint) = 0;
  // Up to `attempts` health checks of one endpoint; never throws.
  virtual QCoro::Task<bool> checkHealth(FeatureFlagConfig endpoint, int attempts) = 0;
};

// Every wait and built-in value of the service, so tests can shrink them.
struct RemoteConfigSettings {
  std::chrono::milliseconds refreshInterval{300'000};
  std::string clientKey = {};     // the build's client key
  std::string hostTemplate = {};  // the build's endpoint host, random labels allowed

  FeatureFlagConfig defaultEndpoint() const { return FeatureFlagConfig(clientKey, hostTemplate); }
};

class RemoteConfig : public std::enable_shared_from_this<RemoteConfig> {
 public:
  using Listener = std::function<void(const state::RemoteConfigState&)>;

  struct Dependencies {
    RemoteConfigSettings settings;
    std::shared_ptr<EndpointCache> endpointCache;
    std::shared_ptr<EndpointSelector> selector;
    std::shared_ptr<const SiteConfigResolver> siteConfigResolver;
    std::shared_ptr<FeatureFlagClientFactory> factory;
    std::shared_ptr<async::TimerFactory> timers;
    // Where an accepted site code is kept; none keeps it nowhere.
    std::shared_ptr<SiteCodeStore> siteCodeStore = {};
  };

  RemoteConfig(Dependencies deps, records::List<AntiLostInput> inputs, Listener listener);

  QCoro::Task<void> initialize(FeatureFlagAttributes::Inputs inputs);
  QCoro::Task<void> initWithEndpointSelection(FeatureFlagAttributes attributes, int generation);
  void initInBackground(FeatureFlagAttributes attributes, int generation);
  QCoro::Task<std::optional<FeatureFlagConnection>> createConnection(FeatureFlagConfig endpoint,
                                                                      FeatureFlagAttributes attributes);
  bool applyConnection(FeatureFlagConnection connection, const FeatureFlagAttributes& attributes, int generation,
                       bool failure);
  void onRefreshResult(const FeatureFlagClient* client, bool success);
  QCoro::Task<void> refresh();
  void refreshIfDue();
  void scheduleRefresh();
  void setConnectionFailure(bool flag, bool publish = true);
  void publishState();
  FeatureFlagConfig currentEndpoint() const;
  // Validates the code with the service, switches the live connection to it
  // and stores it: true when all of that happened. Never throws; after a
  // false the published failure flag says whether the service could not be
  // reached (true) or refused the code (false). Only the latest of
  // overlapping updates may change the flag or the connection.
  QCoro::Task<bool> updateSiteCode(std::string code);

  const std::optional<FeatureFlagConnection>& connection() const { return connection_; }
  const records::List<AntiLostInput>& discoveryInputs() const { return inputs_; }
  bool refreshTimerArmed() const { return timer_ && timer_->isActive(); }
  int initGeneration() const { return initGeneration_; }
  const std::optional<FeatureFlagAttributes>& attributes() const { return attributes_; }

 private:
  // Counts a suspended machine too: a refresh falls due after the full period
  // of real time, sleep included.
  std::chrono::steady_clock::time_point now() const { return deps_.timers->clock().suspendCountingNow(); }

  Dependencies deps_;
  records::List<AntiLostInput> inputs_;
  Listener listener_;
  std::optional<FeatureFlagConnection> connection_;
  std::unique_ptr<async::Timer> timer_;
  std::optional<std::chrono::steady_clock::time_point> lastRefresh_;
  bool connectionFailure_ = false;
  int initGeneration_ = 0;
  int siteCodeGeneration_ = 0;
  state::RemoteConfigState lastPublished_ = state::defaultRemoteConfigState();
  std::string siteCode_;
  std::optional<FeatureFlagAttributes> attributes_;
};

}  // namespace qirvo::services
