#pragma once
// The core-control objects of one application, built the way the application's
// providers build them and in their order: the event dispatcher, the stdio core
// process, the core controller, the executor, the set-up flag (read from the
// container, value not kept), the lifecycle service, the effective proxy mode
// and the installation service. Objects that take a later one keep only its
// address until they use it.
//
//   test::CoreControlObjects core({.container = &c, .paths = &paths, .crash = &crash, ...});
//   co_await core.lifecycle.preload(true);
#include <functional>
#include <memory>
#include <vector>

#include "app/core/controller/core_controller.h"
#include "app/core/events/core_event_dispatcher.h"
#include "app/core/executor/core_executor.h"
#include "app/core/install/admin_permission_service.h"
#include "app/core/lifecycle/core_lifecycle_service.h"
#include "app/core/lifecycle/lifecycle_seams.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/process/stdio_process_core.h"
#include "app/core/providers/core_controller_sources.h"
#include "app/core/providers/core_setup_state.h"
#include "app/core/providers/proxy_mode_sources.h"
#include "app/network/geo_init.h"
#include "app/platform/command_runner.h"
#include "app/platform/file_operations.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/startup/app_path.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/timer_factory.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::test {

struct CoreControlSetup {
  state::ProviderContainer* container = nullptr;  // runtime state, settings, set-up flag
  shell::AppPath* paths = nullptr;
  shell::CrashManager* crash = nullptr;
  async::TimerFactory* processTimers = nullptr;    // the core process's time-outs
  async::TimerFactory* lifecycleTimers = nullptr;  // the preload minimum; processTimers when none
  network::GeoDataPreparer* geo = nullptr;
  platform::CommandRunner* runner = nullptr;
  platform::FileOperations* files = nullptr;  // the system's when none
  core::StdioCoreLimits limits;
  std::function<bool()> cpuProfileEnabled;
  core::DnsReconciler* dns = nullptr;
  core::CoreErrorDialogPresenter* errorDialog = nullptr;
  std::shared_ptr<shell::CrashEventReporter> reporter;
};

class CoreControlObjects {
 public:
  explicit CoreControlObjects(CoreControlSetup setup)
      : setup_(std::move(setup)),
        debouncer(*setup_.processTimers),
        dispatcher(*setup_.crash, debouncer, setup_.processTimers->clock()),
        process(processDeps()),
        controller(process, *setup_.geo,
                   core::coreControllerSources(*setup_.container, *setup_.crash, *setup_.paths, setup_.cpuProfileEnabled)),
        executor(),
        lifecycle(*setup_.container, controller, executor, lifecycleCollaborators()),
        proxyMode(core::proxyModeSources(*setup_.container, admin,
                                         [this](const core::ProxyModeState& s) { published.push_back(s); })),
        admin(*setup_.paths, *setup_.runner, setup_.files ? *setup_.files : platform::systemFileOperations()) {}

  CoreControlObjects(const CoreControlObjects&) = delete;
  CoreControlObjects& operator=(const CoreControlObjects&) = delete;

 private:
  CoreControlSetup setup_;

  core::StdioCoreDeps processDeps() {
    core::StdioCoreDeps deps;
    deps.crashManager = setup_.crash;
    deps.dispatcher = &dispatcher;
    deps.appPath = setup_.paths;
    deps.readAppState = [c = setup_.container] { return c->read(state::runtimeAppStateProvider); };
    deps.timers = setup_.processTimers;
    deps.crashReporter = setup_.reporter;
    deps.limits = setup_.limits;
    return deps;
  }
  core::CoreLifecycleService::Collaborators lifecycleCollaborators() {
    // The set-up flag exists before the lifecycle service, as its provider does.
    setup_.container->read(core::coreSetupInProgressProvider);
    core::CoreLifecycleService::Collaborators c;
    c.admin = &admin;
    c.proxyMode = &proxyMode;
    c.timers = setup_.lifecycleTimers ? setup_.lifecycleTimers : setup_.processTimers;
    c.dnsManager = [dns = setup_.dns] { return dns; };
    c.errorDialog = setup_.errorDialog;
    return c;
  }

 public:
  shell::Debouncer debouncer;
  core::CoreEventDispatcher dispatcher;
  core::StdioProcessCore process;
  core::CoreController controller;
  core::CoreExecutor executor;
  core::CoreLifecycleService lifecycle;
  core::ProxyModeNotifier proxyMode;
  core::AdminPermissionService admin;
  std::vector<core::ProxyModeState> published;  // every state the proxy mode published
};

}  // namespace qirvo::test
