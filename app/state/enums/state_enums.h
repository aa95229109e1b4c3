// Enumerations of the state subsystem: layout classes, settings choices,
// navigation pages and the remote-configuration parse outcome.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

QIRVO_ENUM(ViewMode, mobile, laptop, desktop)
QIRVO_ENUM(NavigationItemMode, mobile, desktop)
QIRVO_ENUM(ProxiesSortType, none, delay, name)
QIRVO_ENUM(AccessControlMode, acceptSelected, rejectSelected)
QIRVO_ENUM(AccessSortType, none, name, time)
QIRVO_ENUM(ProxiesType, tab, list)
QIRVO_ENUM(ProxiesLayout, loose, standard, tight)
QIRVO_ENUM(ProxyCardType, expand, shrink, min)
QIRVO_ENUM(RouteMode, bypassPrivate, config)
QIRVO_ENUM(DashboardWidget, networkSpeed, outboundModeV2, outboundMode, trafficUsage, tunButton, vpnButton,
           systemProxyButton, intranetIp, memoryInfo)
QIRVO_ENUM(PageLabel, dashboard, proxies, logs, connections, me)
QIRVO_ENUM(QueryTag, proxies)
QIRVO_ENUM(CrashReportConfigParseState, missing, valid, invalid)
// Anything but the two known texts reads as openUrl: records holding it declare
// that fallback on the field.
QIRVO_ENUM(UpdateActionType, (openUrl, "OPEN_URL"), (apkDirect, "APK_DIRECT"))

}  // namespace qirvo::state
