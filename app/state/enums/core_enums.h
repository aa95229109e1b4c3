// Enumerations of VPN core control whose values the shared state and the core
// protocol need (the rest are declared with their owners).
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

QIRVO_ENUM(CoreStatus, disconnected, connecting, connected)
QIRVO_ENUM(VpnPhase, stopped, starting, running, stopping)
QIRVO_ENUM(LogLevel, debug, info, warning, error, silent)
QIRVO_ENUM(CoreInitFailureKind, geo, core)
QIRVO_ENUM(AuthorizeCode, none, success, error)
QIRVO_ENUM(SilentReconnectOutcome, recovered, failed)
// The `type` of a core event.
QIRVO_ENUM(CoreEventType, log, delay, loaded, request, crash)
// The `method` of a core action and of its result.
QIRVO_ENUM(ActionMethod, message, initClash, getIsInit, forceGc, shutdown, validateConfig, updateConfig, getConfig,
           getProxies, changeProxy, getTraffic, getTotalTraffic, resetTraffic, asyncTestDelay, getConnections,
           closeConnections, resetConnections, closeConnection, getExternalProviders, getExternalProvider,
           updateExternalProvider, sideLoadExternalProvider, fetchLogs, collectTunDiagnostics, startListener,
           stopListener, getMemory, dumpMemory, setCoreCpuProfileEnabled, crash, setupConfig, reloadGeoDatabases,
           deleteFile, vuvaDarRequest, httpRequest, setState, startTun, stopTun, getStartMs, updateDns,
           setMacOsNetworkServiceDns, getAndroidVpnOptions, getCurrentProfileName)

}  // namespace qirvo::state
