#include "app/services/remote_config/feature_flag_connection.h"

#include <QString>

#include "app/services/site/site_config_resolver.h"
#include "app/shell/logging/app_logger.h"

namespace qirvo::services {

namespace {

const QString kTag = QStringLiteral("REMOTE_CONFIG");

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

}  // namespace

std::string canonicalCountryCode(const std::string& region) {
  static const std::pair<const char*, const char*> retired[] = {{"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"},
                                                                {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
  const std::string code = trimmed(region);
  if (code.empty()) return "unknown";
  for (const auto& [from, to] : retired)
    if (code == from) return to;
  return code;
}

FeatureFlagAttributes FeatureFlagAttributes::build(const Inputs& in) {
  FeatureFlagAttributes a;
  a.map = Json{{"build_version", in.buildVersion},
               {"build_number", in.buildNumber},
               {"device_type", in.deviceType},
               {"device_version", in.deviceVersion},
               {"runtime_arch", "amd64"},
               {"installation_id", in.installationId},
               {"user_country", in.country},
               {"user_timezone", in.timeZone},
               {"user_timezone_offset_min", in.offsetMinutes},
               {"distribution_channel", trimmed(in.distributionChannel)},
               {"git_commit_hash", trimmed(in.gitCommitHash)},
               {"artifact_target", "macos-amd64"}};
  a.siteCode = trimmed(in.siteCode);
  return a;
}

Json FeatureFlagAttributes::toMap() const {
  Json m = map;
  if (!siteCode.empty()) m["site_code"] = siteCode;
  return m;
}

FeatureFlagAttributes FeatureFlagAttributes::withSiteCode(const std::string& code) const {
  FeatureFlagAttributes a = *this;
  a.siteCode = trimmed(code);
  return a;
}

FeatureFlagClientOptions FeatureFlagClientFactory::buildClientOptions(const Json& attributes,
                                                                      const FeatureFlagConfig& endpoint,
                                                                      std::shared_ptr<FeatureFlagTransport> transport) const {
  const FeatureFlagConfig filled = endpoint.withDefaultKey(options_.clientKey);
  FeatureFlagClientOptions o;
  o.clientKey = filled.apiKey();
  o.hostUrl = filled.resolvedHostURL();
  o.attributes = attributes;
  o.transport = std::move(transport);
  o.onExperimentViewed = [](const FeatureFlagExperiment& e) {
    shell::appLogger().tagInfo(kTag, QStringLiteral("Viewed Experiment"));
    shell::appLogger().tagInfo(kTag, QStringLiteral("Experiment Id: ") + QString::fromStdString(e.experimentKey));
    shell::appLogger().tagInfo(kTag, QStringLiteral("Variation Id: ") + QString::fromStdString(e.variationId));
  };
  o.cacheDirectory = options_.cacheDirectory;
  o.cacheKeys = options_.cacheKeys;
  return o;
}

QCoro::Task<FeatureFlagConnection> FeatureFlagClientFactory::create(Json attributes, FeatureFlagConfig endpoint,
                                                                    RefreshCallback callback) {
  std::shared_ptr<FeatureFlagTransport> transport = options_.makeTransport();
  shell::appLogger().tagInfo(kTag, QStringLiteral("使用 VuvaDar发送防失联请求"));
  // While the client is being made only the last outcome is kept; afterwards
  // every outcome goes to the callback with the client.
  struct Relay {
    bool creating = true;
    std::optional<bool> kept;
    std::weak_ptr<FeatureFlagClient> client;
    RefreshCallback callback;
  };
  auto relay = std::make_shared<Relay>();
  relay->callback = std::move(callback);
  FeatureFlagClientOptions o = buildClientOptions(attributes, endpoint, std::move(transport));
  o.onFetched = [relay](bool success) {
    if (relay->creating) {
      relay->kept = success;
      return;
    }
    if (const auto client = relay->client.lock(); client && relay->callback) relay->callback(client.get(), success);
  };
  std::shared_ptr<FeatureFlagClient> client = co_await FeatureFlagClient::create(std::move(o));
  relay->creating = false;
  relay->client = client;
  co_return FeatureFlagConnection{std::move(endpoint), std::move(attributes), std::move(client),
                                  options_.clock->suspendCountingNow(), false, relay->kept};
}

QCoro::Task<std::optional<FeatureFlagConnection>> FeatureFlagClientFactory::createFromCache(Json attributes,
                                                                                            FeatureFlagConfig endpoint) {
  FeatureFlagClientOptions o =
      buildClientOptions(attributes, endpoint, std::make_shared<CacheOnlyFeatureFlagTransport>());
  std::shared_ptr<FeatureFlagClient> client = co_await FeatureFlagClient::create(std::move(o));
  if (client->features().empty()) co_return std::nullopt;
  co_return FeatureFlagConnection{std::move(endpoint), std::move(attributes), std::move(client),
                                  options_.clock->suspendCountingNow(), true, std::nullopt};
}

}  // namespace qirvo::services

namespace qirvo::services {

QCoro::Task<std::optional<bool>> FeatureFlagClientFactory::checkSiteValidation(Json attributes,
                                                                               FeatureFlagConfig endpoint) {
  const FeatureFlagConfig filled = endpoint.withDefaultKey(options_.clientKey);
  const std::shared_ptr<FeatureFlagTransport> transport = options_.makeTransport();
  QUrl url = FeatureFlagClient::evaluationUrlFor(filled.resolvedHostURL(), filled.apiKey());
  Json body = FeatureFlagClient::evaluationBody(attributes);
  const std::optional<Json> answer = co_await transport->evaluate(std::move(url), std::move(body));
  if (!answer || !answer->is_object()) co_return std::nullopt;
  const auto features = answer->find("features");
  if (features == answer->end() || !features->is_object()) co_return std::nullopt;
  const FeatureFlagClient::Features read = FeatureFlagClient::readAnswer(*answer);
  const auto flag = read.find(std::string_view("site_validation"));
  if (flag == read.end()) co_return std::nullopt;
  co_return parseFlagBool(flag->second.value);
}

}  // namespace qirvo::services
