// The VPN core control rows: the core process and its controller, the command
// executor, the life cycles, the VPN controller with its scheduler, the
// effective proxy mode and the installation service. All keep-alive except the
// scheduler, which goes with the VPN controller that watches it.
#pragma once

#include <memory>

#include "app/core/process/stdio_core_limits.h"
#include "app/state/provider/provider.h"

namespace qirvo::async {
class TimerFactory;
}
namespace qirvo::platform {
class CommandRunner;
}
namespace qirvo::shell {
class Debouncer;
}
namespace qirvo::state {
class StartupHealthCheck;
}

namespace qirvo::core {

class AdminPermissionService;
class CoreController;
class CoreEventDispatcher;
class CoreExecutor;
class CoreLifecycleService;
class ProxyModeNotifier;
class StdioProcessCoreBase;
class TaskScheduler;
class VpnController;
class VpnCore;
class VpnLifecycle;
class CoreHealthMonitor;
class CoreRecoveryUseCase;
// An optional platform service; none on this platform.
class PlatformPermissionService;

extern const state::Provider<std::shared_ptr<platform::CommandRunner>> commandRunnerProvider;
// The keyed debouncer of the core events and of the apply after a start.
extern const state::Provider<std::shared_ptr<shell::Debouncer>> debouncerProvider;

// The core process's time-outs and limits: the defaults unless overridden.
extern const state::Provider<std::shared_ptr<const StdioCoreLimits>> coreProcessLimitsProvider;
// What the core process times its waits on: the container's timers unless
// overridden. A real child answers in real time, so a container on fake time
// can keep its core process on the system's.
extern const state::Provider<std::shared_ptr<async::TimerFactory>> coreProcessTimersProvider;
// Disposing it closes its event broadcast.
extern const state::Provider<std::shared_ptr<CoreEventDispatcher>> coreEventDispatcherProvider;
extern const state::Provider<std::shared_ptr<StdioProcessCoreBase>> coreProcessProvider;
extern const state::Provider<std::shared_ptr<CoreController>> coreControllerProvider;
extern const state::Provider<std::shared_ptr<CoreExecutor>> coreExecutorProvider;
extern const state::Provider<std::shared_ptr<CoreLifecycleService>> coreLifecycleServiceProvider;
// The VPN controls' view of the lifecycle service and controller.
extern const state::Provider<std::shared_ptr<VpnCore>> vpnCoreProvider;
extern const state::Provider<std::shared_ptr<VpnLifecycle>> vpnLifecycleProvider;
extern const state::Provider<std::shared_ptr<state::StartupHealthCheck>> startupHealthCheckProvider;
extern const state::Provider<std::shared_ptr<CoreHealthMonitor>> coreHealthMonitorProvider;
extern const state::Provider<std::shared_ptr<CoreRecoveryUseCase>> coreRecoveryUseCaseProvider;
// Auto-dispose: stopped when the VPN controller is gone.
extern const state::Provider<std::shared_ptr<TaskScheduler>> taskSchedulerProvider;
extern const state::Provider<std::shared_ptr<VpnController>> vpnControllerProvider;
// The object behind proxyModeProvider: everything it computes is published there.
extern const state::Provider<std::shared_ptr<ProxyModeNotifier>> proxyModeNotifierProvider;
extern const state::Provider<std::shared_ptr<AdminPermissionService>> adminPermissionServiceProvider;
extern const state::Provider<std::shared_ptr<PlatformPermissionService>> platformPermissionServiceProvider;

}  // namespace qirvo::core
