// Slices of the settings and of the runtime state that services and screens
// watch instead of the whole record, so they rebuild only when their slice
// changes by value.
#pragma once

#include "app/config/models/clash_config.h"
#include "app/network/models/proxy_state.h"
#include "app/state/models/config.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider.h"
#include "app/state/stores/config_store.h"

namespace qirvo::state {

extern const Provider<AppSettingProps> appSettingProvider;
extern const Provider<WindowProps> windowSettingProvider;
extern const Provider<VpnProps> vpnSettingProvider;
extern const Provider<NetworkProps> networkSettingProvider;
extern const Provider<ProxiesStyle> proxiesStyleSettingProvider;
extern const Provider<config::ClashConfig> clashConfigPatchProvider;

// The patch's DNS block: a change of it is the signal to set the core up again.
extern const Provider<config::Dns> needSetupProvider;

// True while the VPN is starting, running or stopping. Kept alive.
extern const Provider<bool> isStartProvider;
extern const Provider<VpnPhase> vpnPhaseProvider;

// What the system proxy must reflect: (isStart, systemProxy, bypassDomain, the
// patch's mixed port).
extern const Provider<network::ProxyState> proxyStateProvider;

}  // namespace qirvo::state
