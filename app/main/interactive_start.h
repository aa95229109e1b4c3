// The interactive start up to its user interface: the process's start-up
// context, the root container of an interactive entry, the loaded stores, the
// container's services in the process-wide HTTP pieces and the stored language
// followed. The entry keeps what it yields for the life of the process.
//
//   InteractiveStart started = co_await prepareInteractiveContainer(crash, system, options);
//   mountUserInterface(*started.container);
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

#include "app/main/headless_entry.h"
#include "app/shell/init/startup_context.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::platform {
class Messenger;
}

namespace qirvo::app {

struct InteractiveStartOptions {
  // The engine's messenger: the host's channels and the secure store.
  platform::Messenger* messenger = nullptr;
  // None: prepareStartupContext over the messenger and the native library,
  // remembered for the process.
  ContextPreparer prepareContext;
  // Appended after the root overrides: the window's pieces, a test's stand-ins.
  std::vector<state::Override> extraOverrides;
  // Between the preloaded stores and the container's wiring: the window's
  // one-time set-up at the stored size.
  std::function<QCoro::Task<void>(state::ProviderContainer&)> afterPreload;
};

struct InteractiveStart {
  std::shared_ptr<shell::StartupContext> context;
  std::shared_ptr<state::ProviderContainer> container;
};

// Logs "App initializing" first and "Starting UI" once the language is bound;
// a failed context or store load passes through and nothing after it runs.
QCoro::Task<InteractiveStart> prepareInteractiveContainer(std::shared_ptr<shell::CrashManager> crash,
                                                          std::shared_ptr<shell::System> system,
                                                          InteractiveStartOptions options);

}  // namespace qirvo::app
