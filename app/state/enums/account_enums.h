// Enumerations of account and login: the QR-login session and the recovery
// of the embedded web login page.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

// Wire names equal the value names.
QIRVO_ENUM(QrLoginTarget, app, web)
// pending: waiting for a scan; resolved: a signed-in phone is deciding;
// approved and consumed: the poll carries the token data; rejected: the
// phone declined; expired: the session ran out.
QIRVO_ENUM(QrLoginSessionStatus, pending, resolved, approved, consumed, rejected, expired)
QIRVO_ENUM_NAMED(TVWebLoginFocusArea, "_TVWebLoginFocusArea", appBar, errorActions, web)
QIRVO_ENUM(WebLoginRecoveryDecision, none, reload, showFailure)

}  // namespace qirvo::state
