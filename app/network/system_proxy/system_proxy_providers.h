#pragma once
// The system proxy's providers: the macOS implementation held for the
// container's life (it fills the system-proxy slot while it lives), and the
// pair that switches the system DNS capture.
#include <memory>
#include <utility>

#include "app/network/system_proxy/macos_system_proxy.h"
#include "app/state/provider/provider.h"

namespace qirvo::network {

// Keep-alive; over the process runner with the default tool limits.
extern const state::Provider<std::shared_ptr<MacosSystemProxy>> macosSystemProxyProvider;

// (the VPN is started and TUN is in force, the automatic-system-DNS setting).
// The first is false while stopped, and while the proxy mode loads or failed.
extern const state::Provider<std::pair<bool, bool>> autoSetSystemDnsStateProvider;

}  // namespace qirvo::network
