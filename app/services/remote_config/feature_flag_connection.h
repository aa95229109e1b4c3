#pragma once
// What the remote configuration keeps of the feature-flag service: the
// targeting attributes of this installation, one live connection (a client
// bound to one endpoint and one attribute set) and the factory that makes
// clients, from the network or from their cache alone.
#include <QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services/featureflag/feature_flag_client.h"
#include "app/services/models/feature_flag_config.h"
#include "app/state/async/clock.h"

namespace qirvo::services {

struct FeatureFlagAttributes {
  Json map = Json::object();
  std::string siteCode;  // trimmed

  // What build() needs of the platform and the build.
  struct Inputs {
    std::string buildVersion = {};
    std::string buildNumber = {};
    std::string deviceType = "unknown";
    std::string deviceVersion = "unknown";
    std::string installationId = {};
    std::string siteCode = {};
    std::string country = "unknown";
    std::string timeZone = {};
    int offsetMinutes = 0;
    std::string distributionChannel = {};
    std::string gitCommitHash = {};
  };
  static FeatureFlagAttributes build(const Inputs& inputs);

  // The map with "site_code" when the site code is not empty.
  Json toMap() const;
  FeatureFlagAttributes withSiteCode(const std::string& code) const;
};

// The locale's region with the retired codes replaced (BU→MM, DD→DE, FX→FR,
// TP→TL, YD→YE, ZR→CD); "unknown" for none.
std::string canonicalCountryCode(const std::string& region);

struct FeatureFlagConnection {
  FeatureFlagConfig endpoint;
  Json attributes;  // as the client was created with, site_code included
  std::shared_ptr<FeatureFlagClient> client;
  std::chrono::steady_clock::time_point createdAt;  // on the clock's suspend-counting time
  bool fromCache = false;
  // The first fetch's outcome as reported during creation; none when none was.
  std::optional<bool> refreshed;
};

using RefreshCallback = std::function<void(const FeatureFlagClient* client, bool success)>;

class FeatureFlagClientFactory {
 public:
  struct Options {
    std::string clientKey;  // the build's; trimmed before use
    // A network transport per client (the native library's in the app).
    std::function<std::shared_ptr<FeatureFlagTransport>()> makeTransport;
    std::filesystem::path cacheDirectory;
    std::shared_ptr<FeatureCacheKeyStore> cacheKeys;
    std::shared_ptr<const async::Clock> clock;
  };
  explicit FeatureFlagClientFactory(Options options) : options_(std::move(options)) {}

  // Loads the client's cache and fetches once; outcomes reported during
  // creation are kept in `refreshed`, later ones go to `callback`.
  QCoro::Task<FeatureFlagConnection> create(Json attributes, FeatureFlagConfig endpoint, RefreshCallback callback);
  // A client over its cache alone; none when the cache holds no feature.
  QCoro::Task<std::optional<FeatureFlagConnection>> createFromCache(Json attributes, FeatureFlagConfig endpoint);

  // One remote evaluation for exactly this attribute map, over a new network
  // transport: the value of "site_validation" as a truth, none when the answer
  // has no features or the value is not one. A failed request throws.
  QCoro::Task<std::optional<bool>> checkSiteValidation(Json attributes, FeatureFlagConfig endpoint);

  FeatureFlagClientOptions buildClientOptions(const Json& attributes, const FeatureFlagConfig& endpoint,
                                              std::shared_ptr<FeatureFlagTransport> transport) const;

 private:
  Options options_;
};

}  // namespace qirvo::services
