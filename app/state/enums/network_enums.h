// Enumerations of the system network integration: what found a network
// conflict and what kind of evidence it rests on.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

QIRVO_ENUM(NetworkConflictCheckTrigger, environmentSnapshot, errorEvidence)
QIRVO_ENUM(NetworkConflictSignalType, defaultRoute, systemProxy, virtualInterface, errorEvidence)
QIRVO_ENUM_NAMED(CoreNetworkErrorKind, "_CoreNetworkErrorKind", dnsPortConflict, fakeIpProbe, weakNetworkPath,
                 weakProxyPath)
QIRVO_ENUM(NetworkConflictEvidenceSource, coreLog)

}  // namespace qirvo::state
