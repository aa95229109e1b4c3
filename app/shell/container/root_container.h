// The one root provider container of a process: the initial runtime state and
// the start-up values of the entry point as overrides, in a fixed order.
//
//   auto container = initializeRootContainer(crash, context, {.isService = false, .messenger = &messenger});
//
// Where each provider of the application is declared (one registry file per
// subsystem, all in this directory):
//   startup_values     the start-up values and the container's timers
//   registry_core      core process (its timers and limits), controller, executor, life cycles, VPN
//                      controller, scheduler, proxy mode, installation service
//   registry_config    configuration builder, applier and apply service
//   registry_network   macOS DNS manager
//   registry_services  site endpoints, auth service and the rows whose objects
//                      come from later subsystems, the eager services
// The generated slices live with the state they derive from (app/state/derived,
// app/core/providers/tray_state_provider.h).
#pragma once

#include <memory>
#include <vector>

#include "app/state/provider/provider_container.h"

namespace qirvo::platform {
class Messenger;
}

namespace qirvo::shell {

class CrashManager;
struct StartupContext;

struct RootContainerOptions {
  bool isService = false;
  // The host channel behind the secure store; none: reading it fails.
  platform::Messenger* messenger = nullptr;
  // Appended after the root overrides: headless entries and tests stand in
  // for objects whose owners have not landed.
  std::vector<state::Override> extraOverrides;
};

// The overrides of the root container, in their fixed order.
std::vector<state::Override> rootOverrides(std::shared_ptr<CrashManager> crashManager, const StartupContext& context,
                                           bool isService);

// Synchronous; reads the runtime state and the platform information once so
// both exist from the start.
std::unique_ptr<state::ProviderContainer> initializeRootContainer(std::shared_ptr<CrashManager> crashManager,
                                                                  const StartupContext& context,
                                                                  RootContainerOptions options);

}  // namespace qirvo::shell
