/*
 * Wires the core-control objects, the VPN controller and the recovery use case into one provider
 * container over a temporary directory, with fakes at the edges. The constructor seeds the
 * application state, builds the container, waits for the auth state and only then fetches the
 * objects under test. A test then calls startWithVpn, killCore and crashSignal in that order,
 * because the signal captures the state at the moment of the call. Coroutines are driven by await,
 * which spins until the task ends or its bound passes.
 */
#pragma once
// Core loss recovery as the application's rows build it, against the stand-in
// core as a real child process: the core-control objects, the VPN controller
// and the recovery use case of one container. The configuration apply is
// recorded and pushes a minimal configuration through the controller's
// setupConfig; the user is signed in; TUN is off; dialogs are recorded.
//
//   test::CoreRecoveryRig rig;
//   ASSERT_TRUE(rig.startWithVpn());
//   rig.killCore();
//   auto r = rig.await(rig.recovery->recover(rig.crashSignal()));
#include <QCoroTask>

#include <csignal>
#include <memory>

#include "app/account/session/auth_state_notifier.h"
#include "app/core/recovery/core_recovery_use_case.h"
#include "app/core/vpn/platform_vpn_service.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/platform/command_runner.h"
#include "app/services/api/api_providers.h"
#include "app/shell/registry/registry_config.h"
#include "app/state/stores/proxy_selection_store.h"
#include "app/ui/ports/user_interface_context.h"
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
  // Value-initialised on each build, so a container starts with no remembered selection.
  state::ProxySelectionState build() override { return {}; }
};

class CoreRecoveryRig {
 public:
  static constexpr const char* kMinimalConfig = "{}";

  CoreRecoveryRig() {
    state::AppState seed = state::initialAppState(false, 14);
    seed.initPhase = state::InitPhase::completed;
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString((dir.path() / "logs").string());
    o.installHooks = false;
    crash = std::make_unique<shell::CrashManager>(o);
    core::StdioCoreLimits limits;
    // The three probe windows add up to 6 s, which leaves room within the default 20 s bound of
    // await; raise that bound too if these grow.
    limits.startupProbeTimeouts = {std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(2)};
    limits.requestTimeout = std::chrono::seconds(3);
    limits.terminateTimeout = std::chrono::milliseconds(500);
    limits.exitBudget = std::chrono::milliseconds(500);
    // The first list hands over raw pointers to members of the rig, so crash must exist by now and
    // the pointees must outlive the container. The overrides replace rows that would otherwise
    // reach outside the test.
    container = std::make_unique<state::ProviderContainer>(coreControlOverrides(
        {.paths = &paths,
         .crash = crash.get(),
         .timers = &timers,
         .processTimers = nullptr,
         .geo = &geo,
         .runner = &runner,
         .limits = limits},
        {state::configStoreProvider.overrideWith(memoryConfigStore()),
         state::proxySelectionStoreProvider.overrideWith([] { return std::make_shared<EmptyProxySelectionStore>(); }),
         state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); }),
         authStateOverride(signedInState()),
         network::networkConflictDetectorProvider.overrideWithValue(
             std::shared_ptr<network::NetworkConflictDetector>(std::make_shared<FakeNetworkConflictDetector>())),
         network::networkConflictNoticeControllerProvider.overrideWithValue(
             std::shared_ptr<network::NetworkConflictNoticeController>(std::make_shared<RecordingNoticeController>())),
         core::platformVpnServiceProvider.overrideWithValue(std::shared_ptr<core::PlatformVpnService>()),
         services::apiClientProvider.overrideWithValue(nullptr),
         ui::dialogPresenterProvider.overrideWithValue(
             std::shared_ptr<ui::DialogPresenter>(std::make_shared<RecordingDialogPresenter>())),
         config::configApplyServiceProvider.overrideWithValue(std::shared_ptr<config::ConfigApplyService>(apply))}));
    // Reading the provider starts its build; spinning here lets the signed-in state settle before
    // the objects below read the container.
    spinUntil([&] { return !container->read(account::authStateProvider).isLoading(); });
    core = std::make_unique<CoreControlObjects>(*container);
    // Set only after core exists, since the lambda dereferences it on each run. It is a coroutine
    // that uses its captured this after suspending, so the closure must stay in onRun until the
    // run ends. An empty error string from setupConfig counts as success.
    apply->onRun = [this](const config::ApplyRunOptions&) -> QCoro::Task<bool> {
      auto pushing = core->controller.setupConfig(QString::fromLatin1(kMinimalConfig));
      const QString error = co_await std::move(pushing);
      co_return error.isEmpty();
    };
    vpn = container->read(core::vpnControllerProvider);
    recovery = container->read(core::coreRecoveryUseCaseProvider);
  }
  // Runs before the members are destroyed, so the shutdown can still use the container, the timers
  // and the runner. The wait ends after 10 s even if the task has not finished.
  ~CoreRecoveryRig() {
    if (core) {
      auto p = startProbe(core->process.shutdownWithBudget());
      spinUntil([&] { return p.done(); }, std::chrono::seconds(10));
    }
  }
  // The container holds addresses of members and onRun captures this, so a copy would point into
  // the old rig. Deleting the copy also keeps the compiler from declaring a move.
  CoreRecoveryRig(const CoreRecoveryRig&) = delete;
  CoreRecoveryRig& operator=(const CoreRecoveryRig&) = delete;

  // Spins until the task is done and returns its value; a task still pending at the bound throws
  // instead, so a hang becomes a test failure.
  template <typename T>
  T await(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto p = startProbe(std::move(task));
    spinUntil([&] { return p.done(); }, bound);
    if (!p.done()) throw std::runtime_error("timed out");
    return p.value();
  }
  // Task<> is Task<void>, and for it this non-template overload is preferred to the template
  // above.
  void await(QCoro::Task<> task, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto p = startProbe(std::move(task));
    spinUntil([&] { return p.done(); }, bound);
    if (!p.done()) throw std::runtime_error("timed out");
    p.value();
  }

  // The core started and set up, the VPN running.
  bool startWithVpn() {
    // Each step needs the one before it, and the first failure ends the start with false.
    if (!await(core->lifecycle.preload(true)).isOk()) return false;
    if (!await(core->lifecycle.setupCore()).isOk()) return false;
    // The phase is read after the await has finished, so it reflects what the controller left
    // behind.
    return await(vpn->recoverVpnAfterReconnect(false, true)) && app().vpnPhase == state::VpnPhase::running;
  }
  // Ends the core process the hard way, as a crash would.
  bool killCore() {
    const std::optional<qint64> pid = core->process.processId();
    // Without a process there is nothing to signal, so false can mean either no core or an exit
    // not noticed in time.
    if (!pid) return false;
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    // SIGKILL cannot be caught, and the exit is noticed only as the loop spins; returning earlier
    // would let a test recover a core that still looks ready.
    return spinUntil([&] { return !core->process.isReady(); }, std::chrono::seconds(10));
  }
  core::CoreLossSignal crashSignal(const QString& message = QStringLiteral("core process exited")) {
    // The snapshot is a picture of this moment: build a new signal after each kill rather than
    // reuse one.
    return {core::CoreLossTrigger::crashEvent, message,
            core::CoreRuntimeSnapshot::capture(app(), container->read(core::coreSetupInProgressProvider)), nullptr,
            std::nullopt, {}};
  }
  // Returns a copy, so call it again after each step to see later changes.
  state::AppState app() const { return container->read(state::runtimeAppStateProvider); }

  // Declared first because paths and geo take their directories from it, and so destroyed last.
  TempDir dir{"recovery-rig"};
  shell::AppPath paths{QString::fromLocal8Bit(qgetenv("QIRVO_BIN_DIR")),
                       QString::fromStdString((dir.path() / "home").string())};
  // What the container's rows borrow, made before it and gone after it.
  std::unique_ptr<shell::CrashManager> crash;
  async::SystemTimerFactory timers;
  PlaceholderGeoFiles geo{dir.path() / "home"};
  platform::ProcessCommandRunner runner;
  std::shared_ptr<RecordingConfigApplyService> apply = std::make_shared<RecordingConfigApplyService>();
  // Declared after what it borrows and before core, which is built on a reference to it; reverse
  // destruction then releases recovery, vpn and core first.
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<CoreControlObjects> core;
  std::shared_ptr<core::VpnController> vpn;
  std::shared_ptr<core::CoreRecoveryUseCase> recovery;
};

}  // namespace qirvo::test
