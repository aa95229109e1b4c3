// Enumerations of the plugins and of the dialogs that the plugin pages use.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::state {

// The band a plugin runs in: every first before every normal before every last.
QIRVO_ENUM(PluginPlacement, first, normal, last)
QIRVO_ENUM(DialogActionRole, cancel, destructive, primary, secondary)

}  // namespace qirvo::state
