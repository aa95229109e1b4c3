/*
 * Builds the container a window needs as one strict sequence, each task awaited before the next
 * step begins: context, container, stores, the caller's hook, service wiring, stored language. The
 * caller gets shared ownership of both the context and the container.
 */
#include "app/main/interactive_start.h"

#include "app/shell/container/container_start.h"
#include "app/shell/container/root_container.h"
#include "app/shell/crash/crash_manager.h"

namespace qirvo::app {

QCoro::Task<InteractiveStart> prepareInteractiveContainer(std::shared_ptr<shell::CrashManager> crash,
                                                          std::shared_ptr<shell::System> system,
                                                          InteractiveStartOptions options) {
  crash->logImportant(QStringLiteral("App initializing"));
  // The final true asks for the context remembered for the process, where the headless entries
  // compute a fresh one.
  auto prepared = detail::prepareEntryContext(options.prepareContext, options.messenger, *crash, std::move(system), true);
  InteractiveStart started;
  started.context = std::make_shared<shell::StartupContext>(co_await prepared);

  shell::RootContainerOptions containerOptions;
  containerOptions.isService = false;
  containerOptions.messenger = options.messenger;
  containerOptions.extraOverrides = std::move(options.extraOverrides);
  started.container = shell::initializeRootContainer(crash, *started.context, std::move(containerOptions));
  auto preloaded = shell::preloadProviders(*started.container);
  co_await preloaded;
  // The hook may read loaded stores, as the window set-up does for its stored size, so it cannot
  // move above the preload.
  if (options.afterPreload) {
    auto settingUp = options.afterPreload(*started.container);
    co_await settingUp;
  }
  shell::wireContainerServices(*started.container);
  shell::bindStoredLanguage(*started.container);
  crash->logImportant(QStringLiteral("Starting UI"));
  co_return started;
}

}  // namespace qirvo::app
