// Enumerations of the core configuration: the user's rule lines and group
// names, and how the DNS listener's port is claimed.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

QIRVO_ENUM(UserExtraRuleParseError, empty, blockedType, unsupportedType, missingPayload, invalidPayload,
           blockedTarget, regexCannotUseParam, duplicate)
QIRVO_ENUM(UserExtraRuleGroupNameError, empty, comma, reserved, duplicate)
// disabled: the listen address is taken as it is; probe: bind probes, moving
// to a free port when taken; trustPreferred: keep the port unless another key
// of the same registry holds it.
QIRVO_ENUM(DnsListenPortFallbackMode, disabled, probe, trustPreferred)

}  // namespace qirvo::state
