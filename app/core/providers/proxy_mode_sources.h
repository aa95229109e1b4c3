// Where the effective proxy mode reads its inputs and writes its banner flag:
// the patch's TUN switch, the network settings' system-proxy switch and the
// runtime state's banner, with root ownership asked of the installation service.
#pragma once

#include <functional>

#include "app/core/lifecycle/proxy_mode.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::core {

class AdminPermissionService;

// `admin` is asked only when TUN is wanted, so it may be created after the
// notifier. `publish` receives every state a refresh publishes.
ProxyModeNotifier::Sources proxyModeSources(state::ProviderContainer& container, AdminPermissionService& admin,
                                            std::function<void(const ProxyModeState&)> publish = {});

}  // namespace qirvo::core
