// Outcomes and statuses of VPN core control: the results of preparing,
// setting up and probing the core, of a VPN start and of a recovery.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

// What a platform-run VPN service reports for a start request.
QIRVO_ENUM(ServiceStartStatus, started, accepted, cancelled, failed, permissionDenied, alwaysOnVpnBlocked)
QIRVO_ENUM_NAMED(PreloadStatus, "_PreloadStatus", ok, failed)
QIRVO_ENUM_NAMED(SetupStatus, "_SetupStatus", ok, failed)
QIRVO_ENUM(CoreLivenessStatus, alive, unreachable, skipped)
QIRVO_ENUM(VpnStartResult, success, error, permissionDenied, alwaysOnVpnBlocked)
// crashEvent: the core process crashed or exited; periodicProbe: the liveness
// probe got no answer.
QIRVO_ENUM(CoreLossTrigger, crashEvent, periodicProbe)
QIRVO_ENUM(CoreRecoveryStatus, recovered, ignored, failed)
QIRVO_ENUM_NAMED(RecoveryStepStatus, "_RecoveryStepStatus", ok, failed)

}  // namespace qirvo::state
