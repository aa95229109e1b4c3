#pragma once
// The app's remote configuration start assembled from its parts: the
// installation id and the site resolver of the process, the site code, the
// endpoint cache and the discovery inputs in the secure store, the endpoint
// selector with discovery behind it, and clients that talk through the native
// library and keep their features in a sealed cache.
//
//   AppRemoteConfigSources sources{.secure = store, .cacheKeys = keys, .service = vuvadar, ...};
//   co_await startRemoteConfig(appRemoteConfigStartInputs(std::move(sources)), listener);
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/services/endpoint/discovery_settings.h"
#include "app/services/featureflag/feature_cache.h"
#include "app/services/remote_config/remote_config_start.h"

namespace qirvo::shell {
class UnsafeBox;
}

namespace qirvo::services {

class VuvaDarService;

struct AppRemoteConfigSources {
  std::shared_ptr<KeyValueStore> secure;
  std::shared_ptr<FeatureCacheKeyStore> cacheKeys;
  std::shared_ptr<VuvaDarService> service;
  std::filesystem::path featureCacheDirectory;
  RemoteConfigSettings settings = {};
  DiscoverySettings discovery = {};
  AntiLostDefaults discoveryDefaults = AntiLostDefaults::builtIn();
  std::string buildVersion = {};
  std::string buildNumber = {};
  AttributePlatform platform = AttributePlatform::system();
  std::shared_ptr<async::TimerFactory> timers = {};     // the system's when none
  std::shared_ptr<const async::Clock> clock = {};       // the system's when none
  std::shared_ptr<const shell::UnsafeBox> opener = {};  // the process's box when none
  // The process's installation id when unset.
  std::function<QCoro::Task<std::string>()> installationId = {};
  std::function<QCoro::Task<void>()> httpdnsColdStart = {};
};

RemoteConfigStartInputs appRemoteConfigStartInputs(AppRemoteConfigSources sources);

}  // namespace qirvo::services
