// The container's rows of the proxies subsystem that are declared here: the
// core controller as the proxies reach it, and the delay tests.
#pragma once

#include <memory>

#include "app/proxies/delay/delay_test.h"
#include "app/state/provider/provider.h"

namespace qirvo::core {
class CoreController;
}

namespace qirvo::proxies {

// Keep-alive; the container's core controller (tests override it).
extern const state::Provider<core::CoreController*> proxiesCoreControllerProvider;

// Keep-alive: the selection service, the controller's getDelay, the groups of
// the runtime state and the settings' test URL.
extern const state::Provider<std::shared_ptr<DelayTestController>> delayTestServiceProvider;

}  // namespace qirvo::proxies
