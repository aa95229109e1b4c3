// The tray menu's state, rebuilt when any of the settings, run state, groups,
// login or selections it shows changes.
#pragma once

#include "app/core/control/tray_state.h"
#include "app/state/provider/provider.h"

namespace qirvo::core {

extern const state::Provider<TrayState> trayStateProvider;

}  // namespace qirvo::core
