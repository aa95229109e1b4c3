// The vocabulary of the remote configuration: every feature the app reads from
// the feature-flag service, its default, and how a delivered value becomes a
// field of RemoteConfigState. Malformed values never fail a build: each falls
// back to its field's default.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/services/models/anti_lost_input.h"
#include "app/services/models/site_config.h"
#include "app/shell/crash/crash_report_runtime_config.h"
#include "app/state/enums/state_enums.h"
#include "app/state/models/remote_config_state.h"
#include "app/state/models/update_info.h"

namespace qirvo::services {

// The features of one feature-flag client, read by key: the JSON value the
// service delivered, or none for a key it did not deliver.
class FeatureSource {
 public:
  virtual ~FeatureSource() = default;
  virtual std::optional<Json> feature(std::string_view key) const = 0;
};

// Chooses the site configuration for a site code from the features.
class SiteConfigResolver {
 public:
  virtual ~SiteConfigResolver() = default;
  virtual SiteConfig resolve(const FeatureSource* client, const std::string& siteCode) const = 0;
};

// Serves the built-in configuration whatever the features say, until the site
// configuration of the features is read.
class BuiltInSiteConfigResolver : public SiteConfigResolver {
 public:
  SiteConfig resolve(const FeatureSource*, const std::string&) const override { return builtInSiteConfig(); }
};

// The feature keys.
namespace feature_keys {
inline constexpr std::string_view kConnectivityCheckUrl = "connectivity_check_url";
inline constexpr std::string_view kHttpdnsConfig = "httpdns_config";
inline constexpr std::string_view kHttpdnsEnabled = "httpdns_enabled";
inline constexpr std::string_view kAssetUpdateEnabled = "asset_update_enabled";
inline constexpr std::string_view kAssetUpdateManifestUrl = "asset_update_manifest_url";
inline constexpr std::string_view kMemoryDumpExportEnabled = "memory_dump_export_enabled";
inline constexpr std::string_view kMemoryDumpAutoCaptureEnabled = "memory_dump_auto_capture_enabled";
inline constexpr std::string_view kCoreCpuProfileEnabled = "core_cpu_profile_enabled";
inline constexpr std::string_view kShowSiteCodeInput = "show_site_code_input";
inline constexpr std::string_view kShowBuyPlan = "show_buy_plan";
inline constexpr std::string_view kShowUserMoneyInfo = "show_user_money_info";
inline constexpr std::string_view kShowMembershipInfo = "show_membership_info";
inline constexpr std::string_view kShowUserPageLinks = "show_user_page_links";
inline constexpr std::string_view kUpdateInfo = "update_info";
inline constexpr std::string_view kUpdateAction = "update_action";
inline constexpr std::string_view kSentryConfig = "sentry_config";
inline constexpr std::string_view kEnableSensitiveEncrypt = "enable_sensitive_encrypt";
inline constexpr std::string_view kAntiLostInputs = "anti_lost_inputs";
}  // namespace feature_keys

// The state published for a client (or none: every feature reads as none), the
// connection-failure flag and the site code. Always synced.
state::RemoteConfigState buildRemoteConfigState(const FeatureSource* client, bool connectionFailure,
                                                const std::string& siteCode, const SiteConfigResolver& resolver);

// The feature's value when it is a JSON boolean, else the fallback (the text
// "true" included).
bool featureBoolOr(const FeatureSource* client, std::string_view key, bool fallback);

// A map as its compact JSON text; a text decoded and written again compactly
// ("" for an empty text); anything else "". Nothing when a text is not JSON.
std::optional<std::string> canonicalJsonText(const std::optional<Json>& value);
// httpdns_config through canonicalJsonText; a text that is not JSON gives ""
// and an info line.
std::string parseHttpdnsConfigFeature(const FeatureSource* client);

// A map, or a text holding one, read as the record; anything else and every
// error give the default record.
state::UpdateInfo parseUpdateInfoFeature(const std::optional<Json>& value);
state::UpdateAction parseUpdateActionFeature(const std::optional<Json>& value);

struct CrashReportConfigParseResult {
  state::CrashReportConfigParseState state = state::CrashReportConfigParseState::missing;
  std::optional<Json> map;           // when valid
  std::optional<std::string> error;  // when invalid
};
CrashReportConfigParseResult parseCrashReportConfigJson(const std::optional<Json>& value);
// The configuration read member by member from a valid map (else from nothing)
// and clamped; an invalid value is reported with a warning.
shell::CrashReportRuntimeConfig parseCrashReportConfigFeature(const std::optional<Json>& value);

// A list, the JSON text of one, or a map with the list under "inputs"; any
// error gives an empty list and an info line.
records::List<AntiLostInput> parseAntiLostInputsFeature(const FeatureSource* client);

}  // namespace qirvo::services
