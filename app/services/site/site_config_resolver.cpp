#include "app/services/site/site_config_resolver.h"

#include <QString>

#include "app/services/models/random_placeholders.h"
#include "app/shell/logging/app_logger.h"

namespace qirvo::services {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}  // namespace

std::string siteConfigFeatureKey(const std::string& siteCode) {
  const std::string code = trimmed(siteCode);
  return (code.empty() ? std::string(kDefaultSiteCode) : code) + "_site_config";
}

std::optional<bool> parseFlagBool(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (!value->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(value->get<std::string>()).toLower();
  if (text == QLatin1String("valid") || text == QLatin1String("true") || text == QLatin1String("1")) return true;
  if (text == QLatin1String("invalid") || text == QLatin1String("false") || text == QLatin1String("0")) return false;
  return std::nullopt;
}

const std::string& FeatureSiteConfigResolver::expand(std::optional<Expansion>& slot, const std::string& text) const {
  if (!slot || slot->template_ != text) slot = Expansion{text, expandRandomPlaceholders(text)};
  return slot->expanded;
}

SiteConfig FeatureSiteConfigResolver::resolve(const FeatureSource* client, const std::string& siteCode) const {
  SiteConfig chosen = builtInSiteConfig();
  if (client) {
    try {
      const std::optional<Json> value = client->feature(siteConfigFeatureKey(siteCode));
      if (value && value->is_object()) chosen = SiteConfig::qirvoFromJson(*value);
    } catch (const std::exception&) {
      chosen = builtInSiteConfig();
    }
  }
  chosen.inAppBaseUrl = expand(inApp_, chosen.inAppBaseUrl);
  chosen.apiBaseUrl = expand(api_, chosen.apiBaseUrl);
  return chosen;
}

std::shared_ptr<const SiteConfigResolver> processSiteConfigResolver() {
  static const std::shared_ptr<const SiteConfigResolver> resolver = std::make_shared<FeatureSiteConfigResolver>();
  return resolver;
}

QCoro::Task<std::string> SiteCodeStore::load() {
  const std::shared_ptr<KeyValueStore> store = store_;
  const std::optional<std::string> stored = co_await store->read(kSiteCodeKey);
  co_return stored ? trimmed(*stored) : std::string();
}

QCoro::Task<void> SiteCodeStore::save(std::string code) {
  const std::shared_ptr<KeyValueStore> store = store_;
  const std::string value = trimmed(code);
  if (value.empty()) co_return;
  if (!co_await store->write(kSiteCodeKey, value))
    shell::appLogger().tagWarn(QStringLiteral("REMOTE_CONFIG"), QStringLiteral("保存 siteCode 失败"));
}

}  // namespace qirvo::services
