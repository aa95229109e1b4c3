// Enumerations of other subsystems whose values are used by position, written
// as other texts or numbers, or read by the shared records. Each owner gives
// their meaning; the rest of the owners' enumerations come with their code.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

// Core configuration.
// Position 1 is a value the system never uses; it keeps tcpAndUdp at index 2.
QIRVO_ENUM(PortProbeProtocol, tcp, udp, tcpAndUdp)
QIRVO_ENUM(TunStack, gvisor, system, mixed)
QIRVO_ENUM(DnsMode, normal, (fakeIp, "fake-ip"), (redirHost, "redir-host"), hosts)

// System network integration.
QIRVO_ENUM(GeoFileStatus, ok, missing, corrupted)

// Backend services.
QIRVO_ENUM(AssetUpdateCheckResult, updated, upToDate, notAvailable, failed)

// Account and login.
QIRVO_ENUM(LoginBlockingOverlayMode, processing, waitingExternalBrowser)
QIRVO_ENUM(LoginFromUrlResultType, success, invalidToken, siteCodeFailed, authFailed, superseded)

// Proxies and guarded actions. Group types are the core's own names.
QIRVO_ENUM(GroupType, Selector, URLTest, Fallback, LoadBalance, Relay)
// Written as the `code` of a core action result.
QIRVO_ENUM(ResultType, (success, 0), (error, -1))

// Plugins.
QIRVO_ENUM(PluginConfigFieldType, boolean, select, multiselect, text, number,
           (userExtraRulesPluginInput, "user-extra-rules-plugin-input"), unsupported)

// Screens. UsedProxy values are the core's built-in proxy names.
QIRVO_ENUM(UsedProxy, GLOBAL, DIRECT, REJECT)
QIRVO_ENUM(Mode, rule, global, direct)
QIRVO_ENUM(FindProcessMode, always, off)
QIRVO_ENUM_NAMED(ConnectionSortType, "_ConnectionSortType", startTime, totalTraffic, speed)
QIRVO_ENUM(DashboardProxyMode, tun, systemProxy, manual)
// Same order as DashboardProxyMode, so the two map by position.
QIRVO_ENUM_NAMED(ProxyModeChipMode, "_ProxyModeChipMode", tun, systemProxy, manual)

}  // namespace qirvo::state
