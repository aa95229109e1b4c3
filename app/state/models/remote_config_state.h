// Everything the app takes from the remote configuration, published as one
// record whenever the remote configuration changes. Until the first
// publication the default state holds.
#pragma once

#include <optional>
#include <string>

#include "app/services/models/anti_lost_input.h"
#include "app/services/models/site_config.h"
#include "app/shell/crash/crash_report_runtime_config.h"
#include "app/state/models/update_info.h"
#include "app/state/records/record.h"

namespace qirvo::state {

struct RemoteConfigState {
  bool isRemoteSynced = false;  // true in every published state
  bool hasConnectionFailure = false;
  std::optional<services::SiteConfig> siteConfig = services::builtInSiteConfig();
  std::optional<std::string> siteCode = std::string();
  std::string connectivityCheckUrl = defaultConnectivityCheckUrl();
  std::string httpdnsConfig;  // a JSON text, or ""
  bool httpdnsEnabled = false;
  bool assetUpdateEnabled = false;
  std::string assetUpdateManifestUrl;
  bool memoryDumpExportEnabled = false;
  bool memoryDumpAutoCaptureEnabled = false;
  bool coreCpuProfileEnabled = false;
  bool showSiteCodeInput = false;
  bool showBuyPlan = true;
  bool showUserMoneyInfo = true;
  bool showMembershipInfo = true;
  bool showUserPageLinks = true;
  UpdateInfo updateInfo;
  UpdateAction updateAction;
  shell::CrashReportRuntimeConfig sentryConfig;
  bool sensitiveEncryptEnabled = true;
  records::List<services::AntiLostInput> antiLostInputs;
  QIRVO_RECORD(RemoteConfigState, isRemoteSynced, hasConnectionFailure, siteConfig, siteCode, connectivityCheckUrl,
               httpdnsConfig, httpdnsEnabled, assetUpdateEnabled, assetUpdateManifestUrl, memoryDumpExportEnabled,
               memoryDumpAutoCaptureEnabled, coreCpuProfileEnabled, showSiteCodeInput, showBuyPlan, showUserMoneyInfo,
               showMembershipInfo, showUserPageLinks, updateInfo, updateAction, sentryConfig, sensitiveEncryptEnabled,
               antiLostInputs)

  // The connectivity probe defaults to the latency-test address.
  static std::string defaultConnectivityCheckUrl();
};

// The state before the first publication.
inline RemoteConfigState defaultRemoteConfigState() { return RemoteConfigState{}; }

}  // namespace qirvo::state
