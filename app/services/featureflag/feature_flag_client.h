#pragma once
// The app's client of the feature-flag service. Every fetch is one remote
// evaluation: POST <host>/api/eval/<client key> with
// {"attributes":…,"forcedFeatures":[],"forcedVariations":{}}, answered
// {"features":{"<key>":{"value":…,"experimentKey"?,"variationId"?}}}.
//
//   auto client = co_await FeatureFlagClient::create(std::move(options));
//   std::optional<Json> v = client->feature("show_buy_plan");
//   co_await client->refresh();  // the application polls; throws on failure
//
// Creating a client loads its cache (per client key), fetches once and then
// asks the transport once for a stream of updates. Without one the client
// does not poll by itself: the application drives refresh().
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/services/featureflag/feature_cache.h"
#include "app/services/featureflag/feature_flag_transport.h"
#include "app/services/remote_config/remote_config_features.h"

namespace qirvo::services {

// One experiment the user was placed in, told once per key and variation.
struct FeatureFlagExperiment {
  std::string featureKey;
  std::string experimentKey;
  std::string variationId;
};

struct FeatureFlagClientOptions {
  std::string clientKey;
  std::string hostUrl;                  // without a trailing "/"
  Json attributes = Json::object();     // targeting attributes
  std::shared_ptr<FeatureFlagTransport> transport;
  std::function<void(bool success)> onFetched;  // the outcome of every fetch
  std::function<void(const FeatureFlagExperiment&)> onExperimentViewed;
  std::filesystem::path cacheDirectory;
  std::shared_ptr<FeatureCacheKeyStore> cacheKeys;  // none: no cache at all
};

class FeatureFlagClient final : public FeatureSource, public std::enable_shared_from_this<FeatureFlagClient> {
 public:
  struct Feature {
    Json value;
    std::optional<std::string> experimentKey;
    std::optional<std::string> variationId;
    friend bool operator==(const Feature&, const Feature&) = default;
  };
  using Features = std::map<std::string, Feature, std::less<>>;

  // Never throws for the service: a failed first fetch is reported to
  // onFetched and the client keeps its cached features.
  static QCoro::Task<std::shared_ptr<FeatureFlagClient>> create(FeatureFlagClientOptions options);

  // The value; a feature with an experiment tells the experiment callback the
  // first time its pair is read.
  std::optional<Json> feature(std::string_view key) const override;
  const Features& features() const { return features_; }

  // Fetches again; reports the outcome to onFetched and throws on failure.
  QCoro::Task<void> refresh();
  // The features the service gives another attribute set; nothing of the
  // client changes. Throws on failure.
  QCoro::Task<Features> evaluate(Json attributes);

  bool streaming() const { return streaming_; }
  QUrl evaluationUrl() const;
  // <host>/api/eval/<client key>, the key percent-encoded.
  static QUrl evaluationUrlFor(const std::string& hostUrl, const std::string& clientKey);
  QUrl streamUrl() const;
  // The request body for an attribute set.
  static Json evaluationBody(const Json& attributes);
  // The features of an answer; throws std::runtime_error when it has none.
  static Features readAnswer(const Json& answer);

 private:
  explicit FeatureFlagClient(FeatureFlagClientOptions options);
  // One fetch with the client's attributes: true when the features came.
  QCoro::Task<bool> fetch(std::exception_ptr* error);
  void report(bool success) const;

  FeatureFlagClientOptions options_;
  FeatureCache cache_;
  Features features_;
  bool streaming_ = false;
  mutable std::set<std::pair<std::string, std::string>> viewed_;
};

// A feature map as JSON ({"<key>": {"value": ..., ...}}) and back; the cache's form.
Json featuresToJson(const FeatureFlagClient::Features& features);

}  // namespace qirvo::services
