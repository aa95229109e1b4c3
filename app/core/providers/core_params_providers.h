// The parameters the core is set up and updated with, derived from the
// settings and the stored proxy selection.
#pragma once

#include "app/core/protocol/core_params.h"
#include "app/state/provider/provider.h"

namespace qirvo::core {

// The stored selection map, the latency-test address and the two packet-tunnel
// switches; config is left empty (the set-up request fills in the text).
extern const state::Provider<SetupParams> setupParamsProvider;

// The live settings from the whole patch: the TUN block adjusted for the route
// mode, the ports, LAN access, process lookup, mode, IPv6 and the core's log
// level from the app settings.
extern const state::Provider<UpdateParams> updateParamsProvider;

}  // namespace qirvo::core
