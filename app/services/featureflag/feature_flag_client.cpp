/*
 * Keeps a map of feature values in memory and answers lookups from it without touching the
 * network. create() fills the map from the cache and then from a fetch, and asks for a stream only
 * after that fetch succeeded. fetch() replaces the map; create() logs its error while refresh()
 * rethrows it. evaluate() shares the URL, body format and parser but leaves the map, the cache and
 * onFetched alone.
 */
#include "app/services/featureflag/feature_flag_client.h"

#include "app/shell/logging/app_logger.h"

namespace qirvo::services {

namespace {

constexpr const char* kTag = "FEATURE_FLAG";

// A numeric id becomes its JSON text, so 3 and "3" give the same id. An absent, null, boolean or
// structured value gives none.
std::optional<std::string> idText(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

QString errorText(const std::exception_ptr& error) {
  try {
    // Rethrowing recovers the concrete type. HttpClientError is a std::exception too, so its
    // handler has to come first or the kind prefix would be lost.
    if (error) std::rethrow_exception(error);
  } catch (const HttpClientError& e) {
    return httpErrorKindName(e.kind()) + QStringLiteral(": ") + e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

}  // namespace

// Returns the bare map without the "features" wrapper; create() adds that wrapper before parsing.
// Absent ids are left out, so they are absent again after reading back.
Json featuresToJson(const FeatureFlagClient::Features& features) {
  Json out = Json::object();
  for (const auto& [key, f] : features) {
    Json entry = {{"value", f.value}};
    if (f.experimentKey) entry["experimentKey"] = *f.experimentKey;
    if (f.variationId) entry["variationId"] = *f.variationId;
    out[key] = std::move(entry);
  }
  return out;
}

FeatureFlagClient::Features FeatureFlagClient::readAnswer(const Json& answer) {
  const auto features = answer.is_object() ? answer.find("features") : answer.end();
  if (!answer.is_object() || features == answer.end() || !features->is_object())
    throw std::runtime_error("The feature-flag answer has no features");
  Features out;
  for (const auto& [key, entry] : features->items()) {
    // A feature that is not described as one is left out rather than failing the rest.
    if (!entry.is_object()) continue;
    Feature f;
    // Without a "value" the feature stays in the map holding JSON null, so feature() returns null
    // for it and none only for an unknown key.
    if (const auto v = entry.find("value"); v != entry.end()) f.value = *v;
    f.experimentKey = idText(entry, "experimentKey");
    f.variationId = idText(entry, "variationId");
    out.emplace(key, std::move(f));
  }
  return out;
}

Json FeatureFlagClient::evaluationBody(const Json& attributes) {
  return Json{{"attributes", attributes.is_object() ? attributes : Json::object()},
              {"forcedFeatures", Json::array()},
              {"forcedVariations", Json::object()}};
}

FeatureFlagClient::FeatureFlagClient(FeatureFlagClientOptions options)
    : options_(std::move(options)), cache_(options_.cacheDirectory, options_.cacheKeys) {}

QUrl FeatureFlagClient::evaluationUrlFor(const std::string& hostUrl, const std::string& clientKey) {
  // Encoding keeps the key one path segment: "a/b" is sent as "a%2Fb".
  return QUrl(QString::fromStdString(hostUrl) + QStringLiteral("/api/eval/") +
              QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(clientKey))));
}

QUrl FeatureFlagClient::evaluationUrl() const { return evaluationUrlFor(options_.hostUrl, options_.clientKey); }

QUrl FeatureFlagClient::streamUrl() const {
  return QUrl(QString::fromStdString(options_.hostUrl) + QStringLiteral("/api/stream/") +
              QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(options_.clientKey))));
}

QCoro::Task<std::shared_ptr<FeatureFlagClient>> FeatureFlagClient::create(FeatureFlagClientOptions options) {
  // The constructor is private, which rules out make_shared; the shared_ptr must exist before
  // refresh() or evaluate() call shared_from_this().
  std::shared_ptr<FeatureFlagClient> client(new FeatureFlagClient(std::move(options)));
  if (client->options_.cacheKeys) {
    const std::optional<Json> cached = co_await client->cache_.load(client->options_.clientKey);
    if (cached) {
      try {
        // readAnswer() throws before the assignment, so unusable cached JSON leaves the map empty
        // and the fetch below still runs.
        client->features_ = readAnswer(Json{{"features", *cached}});
      } catch (const std::exception&) {
      }
    }
  }
  std::exception_ptr error;
  // False with a null error means that the transport sent nothing: no log line is written and no
  // stream is requested.
  const bool fetched = co_await client->fetch(&error);
  if (error) shell::appLogger().tagInfo(kTag, QStringLiteral("First fetch of the features failed: ") + errorText(error));
  if (fetched) {
    try {
      QUrl url = client->streamUrl();
      co_await client->options_.transport->openStream(std::move(url));
      client->streaming_ = true;
    } catch (const std::exception&) {
      // The transport has said why; the application's refreshes keep the features current.
    }
  }
  co_return client;
}

QCoro::Task<bool> FeatureFlagClient::fetch(std::exception_ptr* error) {
  std::optional<Json> answer;
  try {
    // Arguments as named values: temporaries inside a co_await expression are
    // not safe with this compiler.
    QUrl url = evaluationUrl();
    Json body = evaluationBody(options_.attributes);
    answer = co_await options_.transport->evaluate(std::move(url), std::move(body));
    // A transport that sends nothing leaves the cached features and reports nothing.
    if (!answer) co_return false;
    // The map is replaced only once the whole answer has been read; an answer without features
    // keeps the earlier ones.
    features_ = readAnswer(*answer);
  } catch (...) {
    *error = std::current_exception();
    report(false);
    co_return false;
  }
  if (options_.cacheKeys) {
    Json cached = featuresToJson(features_);
    // The result of save() is not consulted, so a cache that was not written still counts as a
    // successful fetch.
    co_await cache_.save(options_.clientKey, std::move(cached));
  }
  report(true);
  co_return true;
}

void FeatureFlagClient::report(bool success) const {
  if (options_.onFetched) options_.onFetched(success);
}

QCoro::Task<void> FeatureFlagClient::refresh() {
  const std::shared_ptr<FeatureFlagClient> self = shared_from_this();  // a caller may drop it meanwhile
  std::exception_ptr error;
  co_await self->fetch(&error);
  // onFetched has already been told of the failure by now. A transport that sends nothing sets no
  // error, so refresh() then returns normally.
  if (error) std::rethrow_exception(error);
}

QCoro::Task<FeatureFlagClient::Features> FeatureFlagClient::evaluate(Json attributes) {
  const std::shared_ptr<FeatureFlagClient> self = shared_from_this();
  QUrl url = self->evaluationUrl();
  Json body = evaluationBody(attributes);
  const std::optional<Json> answer = co_await self->options_.transport->evaluate(std::move(url), std::move(body));
  if (!answer) throw std::runtime_error("No remote evaluation without a network transport");
  co_return readAnswer(*answer);
}

std::optional<Json> FeatureFlagClient::feature(std::string_view key) const {
  const auto it = features_.find(key);
  if (it == features_.end()) return std::nullopt;
  const Feature& f = it->second;
  // The pair is recorded only when a callback is set. Two features sharing experiment "e1" and
  // variation "0" cause one call, naming the feature read first.
  if (f.experimentKey && f.variationId && options_.onExperimentViewed &&
      viewed_.emplace(*f.experimentKey, *f.variationId).second)
    options_.onExperimentViewed({it->first, *f.experimentKey, *f.variationId});
  return f.value;
}

}  // namespace qirvo::services
