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

// Keep-alive; start-up overrides it with the process's controller, which
// outlives the container. Reading it before fails with "core controller
// requested before initialization".
extern const state::Provider<core::CoreController*> proxiesCoreControllerProvider;

// Keep-alive: the selection service, the controller's getDelay, the groups of
// the runtime state and the settings' test URL.
extern const state::Provider<std::shared_ptr<DelayTestController>> delayTestServiceProvider;

}  // namespace qirvo::proxies
