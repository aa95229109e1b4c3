// The persisted settings: one record of the application, network and VPN
// settings, the proxies page style, the window geometry and the core
// configuration patch, stored as one JSON text under "config".
//
// JSON: keys are the field names; every field is written in order, a field
// without a value as null, enumerations by name. Reading: an absent or null
// member takes the default; a member of the wrong kind or an unknown
// enumeration name fails the whole Config (except inside dashboardWidgets,
// which falls back to the default cards); numbers may be whole or real.
#pragma once

#include <optional>
#include <string>

#include "app/config/models/clash_config.h"
#include "app/state/enums/core_enums.h"
#include "app/state/enums/state_enums.h"
#include "app/state/records/record.h"

namespace qirvo::state {

using records::Json;
using records::List;

List<DashboardWidget> defaultDashboardWidgets();
// The 17 system-proxy bypass patterns.
List<std::string> defaultBypassDomains();
std::string defaultTestUrl();

struct AppSettingProps {
  std::optional<std::string> locale;
  // Any entry that is not a card name gives the whole default list.
  List<DashboardWidget> dashboardWidgets = defaultDashboardWidgets();
  bool autoLaunch = false;
  bool silentLaunch = false;
  bool autoRun = false;
  std::string testUrl = defaultTestUrl();
  bool showLabel = false;
  bool minimizeOnExit = true;
  bool hidden = false;
  bool developerMode = false;
  bool showConnections = false;
  bool showLogs = false;
  bool showTraySpeed = true;
  LogLevel coreLogLevel = LogLevel::error;
  QIRVO_RECORD(AppSettingProps, locale, (dashboardWidgets, jsonDefaultOnError), autoLaunch, silentLaunch, autoRun,
               testUrl, showLabel, minimizeOnExit, hidden, developerMode, showConnections, showLogs, showTraySpeed,
               coreLogLevel)

  Json qirvoToJson() const { return records::recordFieldsToJson(*this); }
  static AppSettingProps qirvoFromJson(const Json& j);
};

// Reads "dashboardWidgets": absent or null gives the default cards, a list
// holding anything but card names too; a member that is not a list fails.
List<DashboardWidget> dashboardWidgetsOrDefault(const Json& member);

struct NetworkProps {
  bool systemProxy = true;
  List<std::string> bypassDomain = defaultBypassDomains();
  RouteMode routeMode = RouteMode::config;
  bool autoSetSystemDns = true;
  bool iosPacketTunnelIncludeAllNetworks = true;
  bool iosPacketTunnelSystemProxy = false;
  QIRVO_RECORD(NetworkProps, systemProxy, bypassDomain, routeMode, autoSetSystemDns, iosPacketTunnelIncludeAllNetworks,
               iosPacketTunnelSystemProxy)
};

struct AccessControl {
  bool enable = false;
  AccessControlMode mode = AccessControlMode::rejectSelected;
  List<std::string> acceptList;
  List<std::string> rejectList;
  AccessSortType sort = AccessSortType::none;
  bool isFilterSystemApp = true;
  bool isFilterNonInternetApp = true;
  QIRVO_RECORD(AccessControl, enable, mode, acceptList, rejectList, sort, isFilterSystemApp, isFilterNonInternetApp)
};

struct VpnProps {
  bool enable = true;
  bool systemProxy = true;
  bool ipv6 = false;
  bool allowBypass = true;
  bool dnsHijacking = false;
  AccessControl accessControl;
  QIRVO_RECORD(VpnProps, enable, systemProxy, ipv6, allowBypass, dnsHijacking, accessControl)
};

struct ProxiesStyle {
  ProxiesType type = ProxiesType::list;
  ProxiesSortType sortType = ProxiesSortType::none;
  ProxiesLayout layout = ProxiesLayout::standard;
  ProxyCardType cardType = ProxyCardType::expand;
  QIRVO_RECORD(ProxiesStyle, type, sortType, layout, cardType)
};

// Main window geometry in logical pixels.
struct WindowProps {
  double width = 750;
  double height = 600;
  std::optional<double> top;
  std::optional<double> left;
  QIRVO_RECORD(WindowProps, width, height, top, left)
};

struct Config {
  AppSettingProps appSetting;
  NetworkProps networkProps;
  VpnProps vpnProps;
  ProxiesStyle proxiesStyle;
  WindowProps windowProps;
  config::ClashConfig clashConfigPatch;
  QIRVO_RECORD(Config, appSetting, networkProps, vpnProps, proxiesStyle, windowProps, clashConfigPatch)

  // The map the patch is read from: "clashConfigPatch" of a stored Config, or
  // when that is absent or null {"tun": <the default Tun>}, which reads as
  // the all-default patch.
  static Json clashConfigPatchJson(const Json& storedConfig);
};

// The state of the settings before anything has been read.
const Config& defaultConfig();

// The outcome of reading the stored "config" text. When the text cannot be
// decoded (not JSON, not an object, or a value Config.fromJson rejects, such
// as an enumeration name written by a newer version) the settings are the
// defaults and undecodable is set, so that the store can keep the text aside
// before its first write replaces it.
struct StoredConfigRead {
  Config config;
  bool undecodable = false;
  std::string error;  // why, when undecodable
};
StoredConfigRead readStoredConfig(const std::string& text);
std::string storedConfigText(const Config& config);

}  // namespace qirvo::state
