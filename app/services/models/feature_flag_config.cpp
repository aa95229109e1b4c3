#include "app/services/models/feature_flag_config.h"

#include <QString>

#include "app/services/models/random_placeholders.h"

namespace qirvo::services {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

std::string textMember(const Json& j, const char* key, const char* alternative) {
  auto pick = j.find(key);
  if (pick == j.end() || pick->is_null()) pick = j.find(alternative);
  if (pick == j.end() || pick->is_null()) return {};
  try {
    return records::fromJson<std::string>(*pick);
  } catch (const records::DecodeError& e) {
    throw records::DecodeError(std::string("FeatureFlagConfig.") + key + ": " + e.what());
  }
}

}  // namespace

FeatureFlagConfig::FeatureFlagConfig(std::string apiKey, std::string hostURL) : apiKey_(std::move(apiKey)) {
  hostURL_ = trimmed(hostURL);
  if (!hostURL_.empty() && hostURL_.back() == '/') hostURL_.pop_back();
  resolvedHostURL_ = expandRandomPlaceholders(hostURL_);
}

FeatureFlagConfig FeatureFlagConfig::withDefaultKey(const std::string& defaultKey) const {
  if (!trimmed(apiKey_).empty()) return *this;
  FeatureFlagConfig copy = *this;
  copy.apiKey_ = trimmed(defaultKey);
  return copy;
}

std::size_t FeatureFlagConfig::hash() const {
  static const std::size_t typeHash = std::hash<std::string>{}(kTypeName);
  std::size_t h = typeHash;
  for (const std::string* field : {&apiKey_, &hostURL_, &resolvedHostURL_})
    h = records::mixHash(h, records::deepHash(*field));
  return h;
}

std::string maskedClientKey(const std::string& key) {
  // The four-character prefix names the service, not the client: it may show.
  constexpr std::size_t kShownPrefix = 4;
  if (key.empty()) return {};
  if (key.size() <= kShownPrefix) return "***";
  return key.substr(0, kShownPrefix) + "***";
}

std::string FeatureFlagConfig::toString() const {
  return std::string(kTypeName) + "(apiKey: " + maskedClientKey(apiKey_) + ", hostURL: " + resolvedHostURL_ + ")";
}

Json FeatureFlagConfig::toJson() const { return Json{{"apiKey", apiKey_}, {"hostURL", hostURL_}}; }

FeatureFlagConfig FeatureFlagConfig::fromJson(const Json& j) {
  if (!j.is_object()) throw records::DecodeError(std::string(kTypeName) + ": expected an object, got " + j.type_name());
  return FeatureFlagConfig(textMember(j, "apiKey", "api_key"), textMember(j, "hostURL", "host_url"));
}

QVariantMap FeatureFlagConfig::toVariant() const {
  return {{QStringLiteral("apiKey"), QString::fromStdString(apiKey_)},
          {QStringLiteral("hostURL"), QString::fromStdString(hostURL_)},
          {QStringLiteral("resolvedHostURL"), QString::fromStdString(resolvedHostURL_)}};
}

}  // namespace qirvo::services
