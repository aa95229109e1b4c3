// Enumerations of the application shell: log levels, keyed timers, start-up.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

QIRVO_ENUM(AppLogLevel, trace, debug, info, warning, error, fatal)

QIRVO_ENUM(FunctionTag, updateRuntimeConfig, toggleCore, updateGroups, applyConfig, changeProxy, updateDelay,
           autoLaunch, renderPause)

QIRVO_ENUM(InitPhase, pending, recoveringDns, loadingConfig, syncingData, requestingPermission, connectingCore,
           initializingCore, applyingConfig, completed)

QIRVO_ENUM(StartupStep, initializing, recoveringDns, loadingConfig, syncingData, preparingApp, requestingPermission,
           connectingCore, initializingCore, completed)

// The start-up screen shows the step of the current phase. The two orders
// differ (preparingApp sits before requestingPermission), so this goes value by
// value rather than by index.
constexpr StartupStep startupStepOf(InitPhase phase) {
  switch (phase) {
    case InitPhase::pending: return StartupStep::initializing;
    case InitPhase::recoveringDns: return StartupStep::recoveringDns;
    case InitPhase::loadingConfig: return StartupStep::loadingConfig;
    case InitPhase::syncingData: return StartupStep::syncingData;
    case InitPhase::requestingPermission: return StartupStep::requestingPermission;
    case InitPhase::connectingCore: return StartupStep::connectingCore;
    case InitPhase::initializingCore: return StartupStep::initializingCore;
    case InitPhase::applyingConfig: return StartupStep::preparingApp;
    case InitPhase::completed: return StartupStep::completed;
  }
  return StartupStep::initializing;
}

}  // namespace qirvo::state
