#pragma once
// The core-control objects of one application as its container's rows build
// them: the event dispatcher, the stdio core process, the core controller, the
// executor, the lifecycle service, the effective proxy mode and the
// installation service. A test hands the rows what only an entry point makes
// (directories, crash manager, timers, geo files) as overrides of its own
// container, then reads the objects from their rows.
//
//   state::ProviderContainer c(test::coreControlOverrides({.paths = &paths, .crash = &crash, ...}));
//   test::CoreControlObjects core(c);
//   co_await core.lifecycle.preload(true);
//
// What the overrides borrow must outlive the container.
#include <memory>
#include <vector>

#include "app/core/controller/core_controller.h"
#include "app/core/events/core_event_dispatcher.h"
#include "app/core/executor/core_executor.h"
#include "app/core/install/admin_permission_service.h"
#include "app/core/lifecycle/core_lifecycle_service.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/process/stdio_process_core.h"
#include "app/core/providers/core_setup_state.h"
#include "app/network/geo/geo_data_files.h"
#include "app/network/geo_init.h"
#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/platform/command_runner.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/registry_network.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/startup/app_path.h"
#include "app/shell/window/system.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/timer_factory.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"
#include "tests/support/async_probe.h"

namespace qirvo::test {

// A pointer the container uses but does not own.
template <class T>
std::shared_ptr<T> borrowed(T* object) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), object);
}

struct CoreControlSetup {
  shell::AppPath* paths = nullptr;
  shell::CrashManager* crash = nullptr;
  async::TimerFactory* timers = nullptr;         // the container's: the preload minimum, the debouncer
  async::TimerFactory* processTimers = nullptr;  // the core process's time-outs; `timers` when none
  network::GeoDataPreparer* geo = nullptr;
  platform::CommandRunner* runner = nullptr;  // none: the row's own over `timers`
  core::StdioCoreLimits limits;
};

// The start-up values the core rows read, and no DNS manager (the lifecycle
// then reconciles nothing).
inline std::vector<state::Override> coreControlOverrides(const CoreControlSetup& s,
                                                         std::vector<state::Override> more = {}) {
  std::vector<state::Override> o;
  o.push_back(shell::systemProvider.overrideWithValue(std::make_shared<shell::System>()));
  o.push_back(shell::appPathProvider.overrideWithValue(borrowed(s.paths)));
  o.push_back(shell::crashManagerProvider.overrideWithValue(borrowed(s.crash)));
  o.push_back(shell::containerTimersProvider.overrideWithValue(borrowed(s.timers)));
  if (s.processTimers) o.push_back(core::coreProcessTimersProvider.overrideWithValue(borrowed(s.processTimers)));
  o.push_back(core::coreProcessLimitsProvider.overrideWithValue(std::make_shared<const core::StdioCoreLimits>(s.limits)));
  o.push_back(network::geoDataPreparerProvider.overrideWithValue(borrowed(s.geo)));
  if (s.runner) o.push_back(core::commandRunnerProvider.overrideWithValue(borrowed(s.runner)));
  o.push_back(network::macosDnsManagerProvider.overrideWithValue(nullptr));
  for (state::Override& m : more) o.push_back(std::move(m));
  return o;
}

class CoreControlObjects {
 public:
  explicit CoreControlObjects(state::ProviderContainer& container)
      : lifecycleRow_(container.read(core::coreLifecycleServiceProvider)),
        processRow_(container.read(core::coreProcessProvider)),
        controllerRow_(container.read(core::coreControllerProvider)),
        proxyModeRow_(container.read(core::proxyModeNotifierProvider)),
        adminRow_(container.read(core::adminPermissionServiceProvider)),
        dispatcherRow_(container.read(core::coreEventDispatcherProvider)),
        executorRow_(container.read(core::coreExecutorProvider)),
        debouncerRow_(container.read(core::debouncerProvider)),
        debouncer(*debouncerRow_),
        dispatcher(*dispatcherRow_),
        process(dynamic_cast<core::StdioProcessCore&>(*processRow_)),
        controller(*controllerRow_),
        executor(*executorRow_),
        lifecycle(*lifecycleRow_),
        proxyMode(*proxyModeRow_),
        admin(*adminRow_),
        publications_(container.listen(core::proxyModeProvider,
                                       [this](const auto*, const state::AsyncValue<core::ProxyModeState>& v) {
                                         if (const core::ProxyModeState* s = v.valueOrNull()) published.push_back(*s);
                                       })) {
    // The row's first state is what the notifier was built with, not a publication.
    spinUntil([&] { return !container.read(core::proxyModeProvider).isLoading(); });
    published.clear();
  }

  CoreControlObjects(const CoreControlObjects&) = delete;
  CoreControlObjects& operator=(const CoreControlObjects&) = delete;

 private:
  std::shared_ptr<core::CoreLifecycleService> lifecycleRow_;
  std::shared_ptr<core::StdioProcessCoreBase> processRow_;
  std::shared_ptr<core::CoreController> controllerRow_;
  std::shared_ptr<core::ProxyModeNotifier> proxyModeRow_;
  std::shared_ptr<core::AdminPermissionService> adminRow_;
  std::shared_ptr<core::CoreEventDispatcher> dispatcherRow_;
  std::shared_ptr<core::CoreExecutor> executorRow_;
  std::shared_ptr<shell::Debouncer> debouncerRow_;

 public:
  shell::Debouncer& debouncer;
  core::CoreEventDispatcher& dispatcher;
  core::StdioProcessCore& process;
  core::CoreController& controller;
  core::CoreExecutor& executor;
  core::CoreLifecycleService& lifecycle;
  core::ProxyModeNotifier& proxyMode;
  core::AdminPermissionService& admin;
  std::vector<core::ProxyModeState> published;  // every new state the proxy mode published since

 private:
  state::ProviderSubscription publications_;
};

}  // namespace qirvo::test
