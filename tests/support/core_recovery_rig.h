#pragma once
// Core loss recovery wired as the application wires it, against the stand-in
// core as a real child process: the core-control objects, the VPN controls
// over the lifecycle service and the controller, and the recovery use case.
// The configuration apply is recorded and pushes a minimal configuration
// through the controller's setupConfig; the user is signed in; TUN is off.
//
//   test::CoreRecoveryRig rig;
//   ASSERT_TRUE(rig.startWithVpn());
//   rig.killCore();
//   auto r = rig.await(rig.recovery->recover(rig.crashSignal()));
#include <QCoroTask>

#include <csignal>
#include <memory>

#include "app/account/auth_service.h"
#include "app/core/recovery/core_liveness_query.h"
#include "app/core/recovery/core_recovery_use_case.h"
#include "app/core/vpn/lifecycle_vpn_core.h"
#include "app/core/vpn/platform_vpn_service.h"
#include "app/core/vpn/task_scheduler.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/platform/command_runner.h"
#include "app/state/models/startup_health_check.h"
#include "app/state/stores/proxy_selection_store.h"
#include "tests/support/async_probe.h"
#include "tests/support/core_control_objects.h"
#include "tests/support/fake_auth_state.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_network_conflict.h"
#include "tests/support/fake_ui.h"
#include "tests/support/memory_config_store.h"
#include "tests/support/placeholder_geo_files.h"
#include "tests/support/temp_dir.h"

namespace qirvo::test {

// The proxy selection without its persistence.
class EmptyProxySelectionStore final : public state::ProxySelectionStore {
 public:
  state::ProxySelectionState build() override { return {}; }
};

class CoreRecoveryRig {
 public:
  static constexpr const char* kMinimalConfig = "{}";

  CoreRecoveryRig() {
    state::AppState seed = state::initialAppState(false, 14);
    seed.initPhase = state::InitPhase::completed;
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::configStoreProvider.overrideWith(memoryConfigStore()),
        state::proxySelectionStoreProvider.overrideWith([] { return std::make_shared<EmptyProxySelectionStore>(); }),
        state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); }),
        authStateOverride(signedInState()),
        network::networkConflictDetectorProvider.overrideWithValue(
            std::shared_ptr<network::NetworkConflictDetector>(std::make_shared<FakeNetworkConflictDetector>())),
        network::networkConflictNoticeControllerProvider.overrideWithValue(
            std::shared_ptr<network::NetworkConflictNoticeController>(std::make_shared<RecordingNoticeController>())),
        core::platformVpnServiceProvider.overrideWithValue(std::shared_ptr<core::PlatformVpnService>())});
    spinUntil([&] { return !container->read(account::authStateProvider).isLoading(); });
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString((dir.path() / "logs").string());
    o.installHooks = false;
    crash = std::make_unique<shell::CrashManager>(o);
    core::StdioCoreLimits limits;
    limits.startupProbeTimeouts = {std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(2)};
    limits.requestTimeout = std::chrono::seconds(3);
    limits.terminateTimeout = std::chrono::milliseconds(500);
    limits.exitBudget = std::chrono::milliseconds(500);
    core = std::make_unique<CoreControlObjects>(CoreControlSetup{.container = container.get(),
                                                                 .paths = &paths,
                                                                 .crash = crash.get(),
                                                                 .processTimers = &timers,
                                                                 .lifecycleTimers = &timers,
                                                                 .geo = &geo,
                                                                 .runner = &runner,
                                                                 .files = nullptr,
                                                                 .limits = limits,
                                                                 .cpuProfileEnabled = {},
                                                                 .dns = nullptr,
                                                                 .errorDialog = nullptr,
                                                                 .reporter = nullptr});
    vpnCore = std::make_unique<core::LifecycleVpnCore>(core->lifecycle, core->controller);
    apply->onRun = [this](const config::ApplyRunOptions&) -> QCoro::Task<bool> {
      auto pushing = core->controller.setupConfig(QString::fromLatin1(kMinimalConfig));
      const QString error = co_await std::move(pushing);
      co_return error.isEmpty();
    };
    auth = std::make_unique<account::AuthService>(*container);
    healthCheck = std::make_unique<state::StartupHealthCheck>([] { return true; }, state::StartupHealthCheck::Navigator{});
    lifecycle = std::make_unique<core::VpnLifecycle>(*container, *vpnCore, timers, true, false,
                                                     [] { return shell::System{}; });
    vpn = std::make_unique<core::VpnController>(
        *container, core::VpnController::Dependencies{.core = vpnCore.get(),
                                                      .lifecycle = lifecycle.get(),
                                                      .scheduler = &scheduler,
                                                      .healthCheck = healthCheck.get(),
                                                      .configApply = apply.get(),
                                                      .auth = auth.get(),
                                                      .presenter = std::make_shared<RecordingDialogPresenter>(),
                                                      .executor = &core->executor,
                                                      .timers = &timers,
                                                      .debouncer = &core->debouncer});
    controls = std::make_unique<core::VpnControllerRecoveryControls>(*vpn);
    liveness = std::make_unique<core::ControllerLivenessQuery>(core->controller);
    recovery = std::make_unique<core::CoreRecoveryUseCase>(
        *container, core::CoreRecoveryUseCase::Dependencies{.core = vpnCore.get(),
                                                            .liveness = liveness.get(),
                                                            .vpn = controls.get(),
                                                            .configApply = apply.get(),
                                                            .auth = auth.get(),
                                                            .crash = crash.get(),
                                                            .executor = &core->executor});
  }
  ~CoreRecoveryRig() {
    recovery.reset();
    vpn.reset();
    if (core) {
      auto p = startProbe(core->process.shutdownWithBudget());
      spinUntil([&] { return p.done(); }, std::chrono::seconds(10));
    }
  }
  CoreRecoveryRig(const CoreRecoveryRig&) = delete;
  CoreRecoveryRig& operator=(const CoreRecoveryRig&) = delete;

  template <typename T>
  T await(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto p = startProbe(std::move(task));
    spinUntil([&] { return p.done(); }, bound);
    if (!p.done()) throw std::runtime_error("timed out");
    return p.value();
  }
  void await(QCoro::Task<> task, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto p = startProbe(std::move(task));
    spinUntil([&] { return p.done(); }, bound);
    if (!p.done()) throw std::runtime_error("timed out");
    p.value();
  }

  // The core started and set up, the VPN running.
  bool startWithVpn() {
    if (!await(core->lifecycle.preload(true)).isOk()) return false;
    if (!await(core->lifecycle.setupCore()).isOk()) return false;
    return await(vpn->recoverVpnAfterReconnect(false, true)) && app().vpnPhase == state::VpnPhase::running;
  }
  // Ends the core process the hard way, as a crash would.
  bool killCore() {
    const std::optional<qint64> pid = core->process.processId();
    if (!pid) return false;
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    return spinUntil([&] { return !core->process.isReady(); }, std::chrono::seconds(10));
  }
  core::CoreLossSignal crashSignal(const QString& message = QStringLiteral("core process exited")) {
    return {core::CoreLossTrigger::crashEvent, message,
            core::CoreRuntimeSnapshot::capture(app(), container->read(core::coreSetupInProgressProvider)), nullptr,
            std::nullopt, {}};
  }
  state::AppState app() const { return container->read(state::runtimeAppStateProvider); }

  TempDir dir{"recovery-rig"};
  shell::AppPath paths{QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")),
                       QString::fromStdString((dir.path() / "home").string())};
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<shell::CrashManager> crash;
  async::SystemTimerFactory timers;
  PlaceholderGeoFiles geo{dir.path() / "home"};
  platform::ProcessCommandRunner runner;
  std::unique_ptr<CoreControlObjects> core;
  std::unique_ptr<core::LifecycleVpnCore> vpnCore;
  std::shared_ptr<RecordingConfigApplyService> apply = std::make_shared<RecordingConfigApplyService>();
  std::unique_ptr<account::AuthService> auth;
  std::unique_ptr<state::StartupHealthCheck> healthCheck;
  core::TaskScheduler scheduler{timers};
  std::unique_ptr<core::VpnLifecycle> lifecycle;
  std::unique_ptr<core::VpnController> vpn;
  std::unique_ptr<core::VpnControllerRecoveryControls> controls;
  std::unique_ptr<core::ControllerLivenessQuery> liveness;
  std::unique_ptr<core::CoreRecoveryUseCase> recovery;
};

}  // namespace qirvo::test
