/*
 * Builds a RemoteConfigState from the features of a client, one field at a time.
 * buildRemoteConfigState() is the entry: it looks values up through featureOf() and passes each to
 * the reader for its kind, such as text, boolean, record or list. The readers check the JSON type
 * before they convert, and a mismatch yields that reader's default, so one malformed feature
 * leaves the other fields intact. The functions keep no state between calls.
 */
#include "app/services/remote_config/remote_config_features.h"

#include <QString>
#include <vector>

#include "app/shell/logging/app_logger.h"

namespace qirvo::services {
namespace {

const QString kTag = QStringLiteral("REMOTE_CONFIG");

// A null client reads like one that delivered nothing, so the readers need a single case for both.
std::optional<Json> featureOf(const FeatureSource* client, std::string_view key) {
  if (!client) return std::nullopt;
  return client->feature(key);
}

// Shrinks the view from both ends and copies once at the end; a text of blanks gives an empty one.
// Only ASCII blanks are removed.
std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Broken text parses to a discarded value, which becomes none here. The text null is valid JSON,
// so it gives a value holding null, not none.
std::optional<Json> decodeJson(const std::string& text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Indent -1 writes a single line without extra spaces. Invalid UTF-8 is written as the replacement
// character, where the default handler would throw.
std::string compactText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A text feature: its text, or the fallback for none and for any other kind.
std::string featureText(const FeatureSource* client, std::string_view key, const std::string& fallback) {
  const auto v = featureOf(client, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

// The record read from a map, or from a text holding one; the default record
// for anything else and for every error.
template <typename Record>
Record recordFeature(const std::optional<Json>& value) {
  if (!value) return Record{};
  std::optional<Json> object;
  if (value->is_object()) {
    object = *value;
  } else if (value->is_string()) {
    // Trimmed first, so that a blank text takes the default without being parsed.
    const std::string text = trimmed(value->get<std::string>());
    if (text.empty()) return Record{};
    object = decodeJson(text);
  }
  // Also stops text that is valid JSON but no map, such as [1] or 5.
  if (!object || !object->is_object()) return Record{};
  try {
    return records::fromJson<Record>(*object);
  } catch (const records::DecodeError&) {
    return Record{};
  }
}

}  // namespace

bool featureBoolOr(const FeatureSource* client, std::string_view key, bool fallback) {
  const auto v = featureOf(client, key);
  // The type is tested first because get<bool>() throws on other kinds.
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The two empty-looking results differ: an empty text means there is nothing to configure, none
// means the text was broken. A text need not hold a map: [1, 2] comes back as [1,2].
std::optional<std::string> canonicalJsonText(const std::optional<Json>& value) {
  if (!value) return std::string();
  if (value->is_object()) return compactText(*value);
  if (!value->is_string()) return std::string();
  const std::string& text = value->get_ref<const std::string&>();
  // An empty text must leave before decoding, which would report it as broken. Blanks are not
  // trimmed here, so a text of spaces does give none.
  if (text.empty()) return std::string();
  const auto decoded = decodeJson(text);
  if (!decoded) return std::nullopt;
  return compactText(*decoded);
}

std::string parseHttpdnsConfigFeature(const FeatureSource* client) {
  const auto text = canonicalJsonText(featureOf(client, feature_keys::kHttpdnsConfig));
  if (text) return *text;
  // The line names the feature but leaves out its content.
  shell::appLogger().tagInfo(
      kTag, QStringLiteral("Invalid JSON for feature \"%1\"").arg(QString::fromUtf8(feature_keys::kHttpdnsConfig.data(),
                                                                                     int(feature_keys::kHttpdnsConfig.size()))));
  return {};
}

state::UpdateInfo parseUpdateInfoFeature(const std::optional<Json>& value) {
  return recordFeature<state::UpdateInfo>(value);
}

state::UpdateAction parseUpdateActionFeature(const std::optional<Json>& value) {
  return recordFeature<state::UpdateAction>(value);
}

// Keeps missing, invalid and valid apart, where recordFeature() folds the first two into a
// default, so that the caller can warn about an invalid value and stay silent about a missing one.
CrashReportConfigParseResult parseCrashReportConfigJson(const std::optional<Json>& value) {
  using State = state::CrashReportConfigParseState;
  const auto invalid = [](std::string error) {
    return CrashReportConfigParseResult{State::invalid, std::nullopt, std::move(error)};
  };
  // The empty braces take the member defaults: state missing, no map and no error.
  if (!value) return {};
  if (value->is_object()) return {State::valid, *value, std::nullopt};
  if (!value->is_string()) return invalid(std::string("unsupported type: ") + value->type_name());
  const std::string text = trimmed(value->get<std::string>());
  if (text.empty()) return invalid("empty string");
  Json decoded;
  try {
    // Parsed with exceptions, unlike decodeJson(), because the parser's message becomes the error
    // text.
    decoded = Json::parse(text);
  } catch (const Json::parse_error& e) {
    return invalid(e.what());
  }
  // Text such as [1] parses well but is refused here, with the type it held in the message.
  if (!decoded.is_object()) return invalid(std::string("expected JSON object but got ") + decoded.type_name());
  return {State::valid, std::move(decoded), std::nullopt};
}

shell::CrashReportRuntimeConfig parseCrashReportConfigFeature(const std::optional<Json>& value) {
  const CrashReportConfigParseResult parsed = parseCrashReportConfigJson(value);
  if (parsed.state == state::CrashReportConfigParseState::invalid)
    shell::appLogger().tagWarn(
        kTag, QStringLiteral("Sentry 配置无效，已回退默认值: ") + QString::fromStdString(parsed.error.value_or("")));
  // Missing and invalid both continue with an empty map, so the defaults come from
  // crashReportConfigFromJson() alone.
  return shell::crashReportConfigFromJson(parsed.map.value_or(Json::object()));
}

records::List<AntiLostInput> parseAntiLostInputsFeature(const FeatureSource* client) {
  const auto value = featureOf(client, feature_keys::kAntiLostInputs);
  if (!value) return {};
  try {
    Json list;
    if (value->is_array()) {
      list = *value;
    } else if (value->is_string()) {
      list = Json::parse(value->get<std::string>());
      // Thrown rather than returned, so that wrong types and parse errors share the log line in
      // the catch block.
      if (!list.is_array()) throw records::DecodeError(std::string("expected a list, got ") + list.type_name());
    } else if (value->is_object()) {
      const auto it = value->find("inputs");
      // An absent or null list means no inputs and is not logged; any other type that is not a
      // list is.
      if (it == value->end() || it->is_null()) return {};
      if (!it->is_array()) throw records::DecodeError(std::string("inputs: expected a list, got ") + it->type_name());
      list = *it;
    } else {
      return {};
    }
    std::vector<AntiLostInput> inputs;
    inputs.reserve(list.size());
    // The list is taken whole or not at all: if fromJson() throws for the second of three
    // elements, the first is dropped too. RemoteConfig then keeps its earlier inputs, because it
    // ignores an empty list.
    for (const Json& element : list) inputs.push_back(AntiLostInput::fromJson(element));
    return records::List<AntiLostInput>(std::move(inputs));
  } catch (const std::exception& e) {
    shell::appLogger().tagInfo(kTag, QStringLiteral("解析防失联配置失败: ") + QString::fromUtf8(e.what()));
    return {};
  }
}

// Works with a null client too: the fields read from features then take their fallbacks, while the
// flag and the site code are passed through.
state::RemoteConfigState buildRemoteConfigState(const FeatureSource* client, bool connectionFailure,
                                                const std::string& siteCode, const SiteConfigResolver& resolver) {
  namespace k = feature_keys;
  state::RemoteConfigState s;
  s.siteConfig = resolver.resolve(client, siteCode);
  // In the order of the state's fields.
  s.connectivityCheckUrl =
      featureText(client, k::kConnectivityCheckUrl, state::RemoteConfigState::defaultConnectivityCheckUrl());
  s.httpdnsConfig = parseHttpdnsConfigFeature(client);
  s.httpdnsEnabled = featureBoolOr(client, k::kHttpdnsEnabled, false);
  s.assetUpdateEnabled = featureBoolOr(client, k::kAssetUpdateEnabled, false);
  // Trimmed after the fallback, so a delivered text of blanks ends up the same as no address.
  s.assetUpdateManifestUrl = trimmed(featureText(client, k::kAssetUpdateManifestUrl, ""));
  s.memoryDumpExportEnabled = featureBoolOr(client, k::kMemoryDumpExportEnabled, false);
  s.memoryDumpAutoCaptureEnabled = featureBoolOr(client, k::kMemoryDumpAutoCaptureEnabled, false);
  s.coreCpuProfileEnabled = featureBoolOr(client, k::kCoreCpuProfileEnabled, false);
  s.showSiteCodeInput = featureBoolOr(client, k::kShowSiteCodeInput, false);
  // These display switches fall back to true, so the plan, money, membership and page links stay
  // visible when the service delivers nothing. The switches above fall back to false and need an
  // explicit true.
  s.showBuyPlan = featureBoolOr(client, k::kShowBuyPlan, true);
  s.showUserMoneyInfo = featureBoolOr(client, k::kShowUserMoneyInfo, true);
  s.showMembershipInfo = featureBoolOr(client, k::kShowMembershipInfo, true);
  s.showUserPageLinks = featureBoolOr(client, k::kShowUserPageLinks, true);
  s.updateInfo = parseUpdateInfoFeature(featureOf(client, k::kUpdateInfo));
  s.updateAction = parseUpdateActionFeature(featureOf(client, k::kUpdateAction));
  s.sentryConfig = parseCrashReportConfigFeature(featureOf(client, k::kSentryConfig));
  // Falls back to true: only a delivered JSON false turns it off, and the text "false" does not.
  s.sensitiveEncryptEnabled = featureBoolOr(client, k::kEnableSensitiveEncrypt, true);
  s.antiLostInputs = parseAntiLostInputsFeature(client);
  s.isRemoteSynced = true;
  s.hasConnectionFailure = connectionFailure;
  s.siteCode = siteCode;
  return s;
}

}  // namespace qirvo::services
