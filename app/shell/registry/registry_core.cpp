/*
 * Builds the objects that run and supervise the VPN core. Events go through the dispatcher to the
 * process, the controller stands on the process, the lifecycle service on the controller, and the
 * VPN controller and the recovery use case reach both through the VpnCore view. Constructors
 * mostly take bare pointers and references, so a row lists their targets in keeping(), and a new
 * dependency belongs in that list as well. The VPN life cycle and the lifecycle service need each
 * other; the ring is broken by resolving the core at the first call instead of at construction.
 */
#include "app/shell/registry/registry_core.h"

#include "app/core/controller/core_controller.h"
#include "app/core/events/core_event_dispatcher.h"
#include "app/core/executor/core_executor.h"
#include "app/core/install/admin_permission_service.h"
#include "app/core/lifecycle/core_lifecycle_service.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/process/stdio_process_core.h"
#include "app/core/providers/core_controller_sources.h"
#include "app/core/providers/core_setup_state.h"
#include "app/core/providers/proxy_mode_sources.h"
#include "app/core/recovery/core_liveness_query.h"
#include "app/core/recovery/core_recovery_use_case.h"
#include "app/core/supervision/core_health_monitor.h"
#include "app/core/vpn/lifecycle_vpn_core.h"
#include "app/core/vpn/task_scheduler.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_core.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/network/dns/macos_dns_manager.h"
#include "app/network/geo/geo_data_files.h"
#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/platform/command_runner.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/registry/keeping.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/registry/registry_network.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/crash/crash_manager.h"
#include "app/services/crash/crash_reporting.h"
#include "app/shell/startup/app_path.h"
#include "app/shell/window/system.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/actions/async_guard.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/models/startup_health_check.h"
#include "app/ui/ports/app_dialog_presenter.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::core {

using state::Lifetime;
using state::Ref;

namespace {

// The VPN life cycle exists before the lifecycle service (which reads it for
// its effect), so it reaches the core through the container at each use.
class DeferredVpnCore final : public VpnCore {
 public:
  // Stores the ref and reads nothing. The VPN life cycle is built while the lifecycle service is
  // still being built, and vpnCoreProvider needs that service, so a read here would lead back into
  // a row that is not finished.
  explicit DeferredVpnCore(Ref ref) : ref_(std::move(ref)) {}

  // This and the other overrides just forward, but the first of them to be called also resolves
  // the core. None may be called while the life cycle is being constructed, for the reason given
  // at the constructor.
  QCoro::Task<bool> prepareCore(ui::ViewContextPtr context) override { return core().prepareCore(std::move(context)); }
  QCoro::Task<bool> setupCoreOk(ui::ViewContextPtr context) override { return core().setupCoreOk(std::move(context)); }
  QCoro::Task<state::SilentReconnectOutcome> silentReconnect() override { return core().silentReconnect(); }
  QCoro::Task<state::SilentReconnectOutcome> reconnectIfDisconnected() override {
    return core().reconnectIfDisconnected();
  }
  QCoro::Task<bool> ensureTunPermission() override { return core().ensureTunPermission(); }
  QCoro::Task<> pollTraffic() override { return core().pollTraffic(); }
  bool isCoreReady() const override { return core().isCoreReady(); }
  QCoro::Task<bool> startListener() override { return core().startListener(); }
  QCoro::Task<bool> stopListener() override { return core().stopListener(); }
  QCoro::Task<> resetTraffic() override { return core().resetTraffic(); }
  QCoro::Task<> shutdown() override { return core().shutdown(); }
  QCoro::Task<QString> changeProxy(ChangeProxyParams params) override { return core().changeProxy(std::move(params)); }
  void closeConnections() override { core().closeConnections(); }

 private:
  VpnCore& core() const {
    // The first call goes to the container and later ones use the stored pointer, so the object
    // found first stays in use and is held by this one from then on.
    if (!target_) target_ = ref_.read(vpnCoreProvider);
    return *target_;
  }
  Ref ref_;
  // Mutable because const calls such as isCoreReady() may be the ones that resolve it. Null until
  // the first call.
  mutable std::shared_ptr<VpnCore> target_;
};

}  // namespace

const state::Provider<std::shared_ptr<platform::CommandRunner>> commandRunnerProvider{
    "commandRunnerProvider",
    [](Ref& ref) -> std::shared_ptr<platform::CommandRunner> {
      return std::make_shared<platform::ProcessCommandRunner>(
          platform::ProcessCommandRunner::Options{.timers = ref.read(shell::containerTimersProvider)});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<shell::Debouncer>> debouncerProvider{
    "debouncerProvider",
    [](Ref& ref) {
      auto timers = ref.read(shell::containerTimersProvider);
      // The debouncer has just a reference to the timers, so whoever holds it must hold them too.
      return shell::keeping(std::make_shared<shell::Debouncer>(*timers), {timers});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<CoreEventDispatcher>> coreEventDispatcherProvider{
    "coreEventDispatcherProvider",
    [](Ref& ref) {
      auto crash = ref.read(shell::crashManagerProvider);
      auto debouncer = ref.read(debouncerProvider);
      auto timers = ref.read(shell::containerTimersProvider);
      auto dispatcher = std::make_shared<CoreEventDispatcher>(*crash, *debouncer, timers->clock());
      dispatcher->setOnStreamError(&ui::logCoreEventStreamError);
      // Closes the dispatcher when the row goes, even if the process or another holder still has
      // the pointer; waiting for the last release would leave it open until then. The callback
      // holds the object itself, so it is still there to be closed.
      ref.onDispose([dispatcher] { dispatcher->dispose(); });
      return shell::keeping(dispatcher, {crash, debouncer, timers});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<const StdioCoreLimits>> coreProcessLimitsProvider{
    "coreProcessLimitsProvider", [](Ref&) { return std::make_shared<const StdioCoreLimits>(); }, Lifetime::keepAlive};

const state::Provider<std::shared_ptr<async::TimerFactory>> coreProcessTimersProvider{
    "coreProcessTimersProvider", [](Ref& ref) { return ref.read(shell::containerTimersProvider); },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<StdioProcessCoreBase>> coreProcessProvider{
    "coreProcessProvider",
    [](Ref& ref) -> std::shared_ptr<StdioProcessCoreBase> {
      // The result is dropped: the read just makes sure that the system row is up before the
      // process is built.
      ref.read(shell::systemProvider);
      auto paths = ref.read(shell::appPathProvider);
      auto crash = ref.read(shell::crashManagerProvider);
      auto dispatcher = ref.read(coreEventDispatcherProvider);
      auto timers = ref.read(coreProcessTimersProvider);
      auto limits = ref.read(coreProcessLimitsProvider);
      StdioCoreDeps deps;
      // The dependencies take bare pointers, so each object passed with get() here is listed again
      // in keeping() below. One left out could be freed while the process still uses it.
      deps.crashManager = crash.get();
      deps.dispatcher = dispatcher.get();
      deps.appPath = paths.get();
      // A function and not a value, so the process sees the application state of the moment it
      // asks.
      deps.readAppState = [ref] { return ref.read(state::runtimeAppStateProvider); };
      deps.timers = timers.get();
      deps.crashReporter = shell::processCrashEventReporter();
      // Copied by value, which is why the limits are missing from the keep list. An override has
      // to be in place before this row is built to have an effect.
      deps.limits = *limits;
      return shell::keeping<StdioProcessCoreBase>(std::make_shared<StdioProcessCore>(std::move(deps)),
                                                  {paths, crash, dispatcher, timers});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<CoreController>> coreControllerProvider{
    "coreControllerProvider",
    [](Ref& ref) {
      ref.read(shell::systemProvider);
      auto process = ref.read(coreProcessProvider);
      auto crash = ref.read(shell::crashManagerProvider);
      auto paths = ref.read(shell::appPathProvider);
      auto geo = ref.read(network::geoDataPreparerProvider);
      state::ProviderContainer& container = ref.container();
      // Evaluated when it is called, so a changed remote setting is seen without a new controller.
      // The mounted() test comes first: with the setting on, a call gives true while the row lives
      // and false after its disposal, without a read.
      auto cpuProfile = [ref] {
        return ref.mounted() && ref.read(services::remoteConfigStateStoreProvider).coreCpuProfileEnabled;
      };
      auto controller =
          std::make_shared<CoreController>(*process, *geo, coreControllerSources(container, *crash, *paths, cpuProfile));
      return shell::keeping(controller, {process, crash, paths, geo});
    },
    Lifetime::keepAlive};

// One executor for the container: the lifecycle service, the VPN controller and the recovery use
// case are all handed this same object, so a row must not make its own.
const state::Provider<std::shared_ptr<CoreExecutor>> coreExecutorProvider{
    "coreExecutorProvider", [](Ref&) { return std::make_shared<CoreExecutor>(); }, Lifetime::keepAlive};

const state::Provider<std::shared_ptr<AdminPermissionService>> adminPermissionServiceProvider{
    "adminPermissionServiceProvider",
    [](Ref& ref) {
      auto paths = ref.read(shell::appPathProvider);
      // This read and the next two are for their effect and their results are dropped; the service
      // itself works on the paths and the runner, the two that are kept.
      ref.read(shell::systemProvider);
      ref.read(platformPermissionServiceProvider);
      ref.read(ui::dialogPresenterProvider);
      auto runner = ref.read(commandRunnerProvider);
      return shell::keeping(std::make_shared<AdminPermissionService>(*paths, *runner), {paths, runner});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<PlatformPermissionService>> platformPermissionServiceProvider{
    "platformPermissionServiceProvider",
    [](Ref& ref) -> std::shared_ptr<PlatformPermissionService> {
      ref.read(shell::systemProvider);
      // The row exists but yields null, so a reader that uses the value has to test it.
      return nullptr;
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<ProxyModeNotifier>> proxyModeNotifierProvider{
    "proxyModeNotifierProvider",
    [](Ref& ref) {
      // The asynchronous state exists first, so the first publication lands there.
      ref.read(proxyModeProvider);
      auto admin = ref.read(adminPermissionServiceProvider);
      // Other services keep the notifier alive, so it may compute a state after this row is
      // disposed. Such a late state is dropped, because there is no longer a provider to put it
      // in.
      auto publish = [ref](const ProxyModeState& s) {
        if (ref.mounted()) ref.readNotifier(proxyModeProvider)->publish(s);
      };
      auto notifier = std::make_shared<ProxyModeNotifier>(proxyModeSources(ref.container(), *admin, publish));
      // Puts the starting state out by hand, so that readers of proxyModeProvider have the
      // notifier's own value before anything is refreshed.
      ref.readNotifier(proxyModeProvider)->publish(notifier->state());
      return shell::keeping(notifier, {admin});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<CoreLifecycleService>> coreLifecycleServiceProvider{
    "coreLifecycleServiceProvider",
    [](Ref& ref) {
      state::ProviderContainer& container = ref.container();
      auto controller = ref.read(coreControllerProvider);
      // Read for its effect and left out of the keep list on purpose of ownership: through
      // DeferredVpnCore the life cycle comes to hold this service, and keeping it here would close
      // a ring that reference counting cannot free.
      ref.read(vpnLifecycleProvider);
      auto executor = ref.read(coreExecutorProvider);
      ref.read(coreSetupInProgressProvider);
      auto admin = ref.read(adminPermissionServiceProvider);
      auto proxyMode = ref.read(proxyModeNotifierProvider);
      auto timers = ref.read(shell::containerTimersProvider);
      CoreLifecycleService::Collaborators c;
      c.admin = admin.get();
      c.proxyMode = proxyMode.get();
      c.timers = timers.get();
      // Looked up at each call, so building this service does not build the DNS manager. The
      // result is null after disposal, and otherwise a bare pointer that the manager's row owns,
      // so it should be asked for again and not stored.
      c.dnsManager = [ref]() -> DnsReconciler* {
        return ref.mounted() ? ref.read(network::macosDnsManagerProvider).get() : nullptr;
      };
      auto service = std::make_shared<CoreLifecycleService>(container, *controller, *executor, std::move(c));
      return shell::keeping(service, {controller, executor, admin, proxyMode, timers});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<VpnCore>> vpnCoreProvider{
    "vpnCoreProvider",
    [](Ref& ref) {
      auto lifecycle = ref.read(coreLifecycleServiceProvider);
      auto controller = ref.read(coreControllerProvider);
      // The view has references to both objects. Naming VpnCore as the type hides the concrete
      // class from the readers of the row.
      return shell::keeping<VpnCore>(std::make_shared<LifecycleVpnCore>(*lifecycle, *controller), {lifecycle, controller});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<state::StartupHealthCheck>> startupHealthCheckProvider{
    "startupHealthCheckProvider",
    [](Ref& ref) {
      // Taken from the context once. The row reads the context and does not watch it, so a context
      // replaced later does not build a new check.
      auto navigator = ref.read(ui::uiContextProvider).navigator;
      return std::make_shared<state::StartupHealthCheck>([] { return true; }, ui::healthCheckNavigator(navigator));
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<VpnLifecycle>> vpnLifecycleProvider{
    "vpnLifecycleProvider",
    [](Ref& ref) {
      // The check runs here, during construction, and its outcome is fixed for this life cycle. A
      // rebuild of the row runs it again.
      const bool enabled = ref.read(startupHealthCheckProvider)->run().enabled;
      // Watching the selected field limits rebuilds to changes of that field: if another part of
      // the state changes while isService stays false, the life cycle stays; if isService goes
      // from false to true, a new one is built.
      const bool serviceMode =
          ref.watch(state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.isService; }));
      auto timers = ref.read(shell::containerTimersProvider);
      // Takes a copy of the ref, to be used long after this builder has returned.
      auto core = std::make_shared<DeferredVpnCore>(ref);
      // Hands out a copy of the system description at each call. After disposal, or if the row
      // holds null, it is a default-constructed System, so the caller has no pointer to test.
      auto system = [ref]() -> shell::System {
        auto s = ref.mounted() ? ref.read(shell::systemProvider) : nullptr;
        return s ? *s : shell::System{};
      };
      auto lifecycle = std::make_shared<VpnLifecycle>(ref.container(), *core, *timers, enabled, serviceMode, system);
      return shell::keeping(lifecycle, {core, timers});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<CoreHealthMonitor>> coreHealthMonitorProvider{
    "coreHealthMonitorProvider",
    [](Ref& ref) {
      auto controller = ref.read(coreControllerProvider);
      auto liveness = std::make_shared<ControllerLivenessQuery>(*controller);
      // The monitor refers to the query and the query to the controller, so both are kept; the
      // query has no other owner.
      return shell::keeping(std::make_shared<CoreHealthMonitor>(ref.container(), *liveness), {liveness, controller});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<CoreRecoveryUseCase>> coreRecoveryUseCaseProvider{
    "coreRecoveryUseCaseProvider",
    [](Ref& ref) {
      state::ProviderContainer& container = ref.container();
      auto controller = ref.read(coreControllerProvider);
      auto lifecycle = ref.read(coreLifecycleServiceProvider);
      auto vpn = ref.read(vpnControllerProvider);
      auto configApply = ref.read(config::configApplyServiceProvider);
      auto auth = ref.read(account::authServiceProvider);
      auto crash = ref.read(shell::crashManagerProvider);
      auto core = ref.read(vpnCoreProvider);
      auto executor = ref.read(coreExecutorProvider);
      // The query and the controls are thin adapters made for this use case alone. No row holds
      // them, so without the keep list they would be freed when this builder returns.
      auto liveness = std::make_shared<ControllerLivenessQuery>(*controller);
      auto controls = std::make_shared<VpnControllerRecoveryControls>(*vpn);
      auto recovery = std::make_shared<CoreRecoveryUseCase>(
          container, CoreRecoveryUseCase::Dependencies{.core = core.get(),
                                                       .liveness = liveness.get(),
                                                       .vpn = controls.get(),
                                                       .configApply = configApply.get(),
                                                       .auth = auth.get(),
                                                       .crash = crash.get(),
                                                       .executor = executor.get()});
      // Beside the pointers passed above, the list holds what stands behind them: the controller
      // under the query and the VPN controller under the controls.
      return shell::keeping(recovery, {controls, liveness, controller, lifecycle, vpn, configApply, auth, crash, core,
                                       executor});
    },
    Lifetime::keepAlive};

const state::Provider<std::shared_ptr<TaskScheduler>> taskSchedulerProvider{
    "taskSchedulerProvider", [](Ref& ref) {
      auto timers = ref.read(shell::containerTimersProvider);
      auto scheduler = std::make_shared<TaskScheduler>(*timers);
      // Stops the scheduler as soon as the row goes. The VPN controller's keep list may hold the
      // object longer, so its destruction alone would come too late.
      ref.onDispose([scheduler] { scheduler->stop(); });
      return shell::keeping(scheduler, {timers});
    }};

const state::Provider<std::shared_ptr<VpnController>> vpnControllerProvider{
    "vpnControllerProvider",
    [](Ref& ref) {
      state::ProviderContainer& container = ref.container();
      auto lifecycleService = ref.read(coreLifecycleServiceProvider);
      auto controller = ref.read(coreControllerProvider);
      auto lifecycle = ref.read(vpnLifecycleProvider);
      // Watched, not read: the scheduler's row is auto-dispose, and this watch is what keeps it
      // up. With a plain read nothing would hold the row, and its disposal would stop the
      // scheduler under a live VPN controller.
      auto scheduler = ref.watch(taskSchedulerProvider);
      auto healthCheck = ref.read(startupHealthCheckProvider);
      auto configApply = ref.read(config::configApplyServiceProvider);
      auto auth = ref.read(account::authServiceProvider);
      auto presenter = ref.read(ui::dialogPresenterProvider);
      auto core = ref.read(vpnCoreProvider);
      auto executor = ref.read(coreExecutorProvider);
      auto timers = ref.read(shell::containerTimersProvider);
      auto debouncer = ref.read(debouncerProvider);
      // Designated initializers must follow the order in which the members are declared, so a new
      // dependency goes in at its declared place. Those passed with get() must be in the keep list
      // too.
      auto vpn = std::make_shared<VpnController>(container, VpnController::Dependencies{.core = core.get(),
                                                                                        .lifecycle = lifecycle.get(),
                                                                                        .scheduler = scheduler.get(),
                                                                                        .healthCheck = healthCheck.get(),
                                                                                        .configApply = configApply.get(),
                                                                                        .auth = auth.get(),
                                                                                        .presenter = presenter,
                                                                                        .executor = executor.get(),
                                                                                        .timers = timers.get(),
                                                                                        .debouncer = debouncer.get()});
      return shell::keeping(vpn, {lifecycleService, controller, lifecycle, scheduler, healthCheck, configApply, auth,
                                  core, executor, timers, debouncer});
    },
    Lifetime::keepAlive};

}  // namespace qirvo::core
