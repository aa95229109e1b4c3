#pragma once
// A VpnController with everything around it faked or recorded, on fake time:
// a scripted core (optionally backed by the stand-in), the apply service, the
// conflict check, the dialog presenter, a signed-in user and a finished
// start-up. Tests change the pieces before calling make().
#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "app/account/auth_service.h"
#include "app/core/executor/core_executor.h"
#include "app/core/vpn/task_scheduler.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/fake_time.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/models/startup_health_check.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_auth_state.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_network_conflict.h"
#include "tests/support/fake_platform_vpn_service.h"
#include "tests/support/fake_ui.h"
#include "tests/support/scripted_vpn_core.h"

namespace qirvo::test {

class VpnControllerFixture {
 public:
  VpnControllerFixture() {
    seed.isInit = true;
    seed.initPhase = state::InitPhase::completed;
    seed.coreStatus = state::CoreStatus::connected;
    shell::viewerLogBuffer().clear();
  }
  virtual ~VpnControllerFixture() = default;

  // Builds the container and the controller from the pieces as they are now.
  void make(std::vector<state::Override> extra = {}) {
    std::vector<state::Override> overrides{
        state::runtimeAppStateProvider.overrideWith([s = seed] { return std::make_shared<state::RuntimeAppState>(s); }),
        authStateOverride(auth),
        network::networkConflictDetectorProvider.overrideWithValue(
            std::shared_ptr<network::NetworkConflictDetector>(detector)),
        network::networkConflictNoticeControllerProvider.overrideWithValue(
            std::shared_ptr<network::NetworkConflictNoticeController>(notices)),
        core::platformVpnServiceProvider.overrideWithValue(std::shared_ptr<core::PlatformVpnService>(platform))};
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    spinUntil([&] { return !container->read(account::authStateProvider).isLoading(); });
    authService = std::make_unique<account::AuthService>(*container);
    healthCheck = std::make_unique<state::StartupHealthCheck>([] { return true; }, state::StartupHealthCheck::Navigator{});
    lifecycle = std::make_unique<core::VpnLifecycle>(*container, core, time, true, seed.isService,
                                                     [] { return shell::System{}; });
    vpn = std::make_unique<core::VpnController>(
        *container, core::VpnController::Dependencies{.core = &core,
                                                      .lifecycle = lifecycle.get(),
                                                      .scheduler = &scheduler,
                                                      .healthCheck = healthCheck.get(),
                                                      .configApply = apply.get(),
                                                      .auth = authService.get(),
                                                      .presenter = presenter,
                                                      .executor = &executor,
                                                      .timers = &time,
                                                      .debouncer = &debouncer});
  }

  state::AppState app() const { return container->read(state::runtimeAppStateProvider); }
  state::RuntimeAppState& runtime() { return *container->readNotifier(state::runtimeAppStateProvider); }
  FakeAuthStateNotifier& authNotifier() {
    return static_cast<FakeAuthStateNotifier&>(*container->readNotifier(account::authStateProvider));
  }

  // Lets posted continuations (and the stand-in's replies) run until `done`.
  template <class Pred>
  bool settleUntil(Pred done) {
    time.advance(std::chrono::milliseconds(0));
    return spinUntil([&] {
      time.advance(std::chrono::milliseconds(0));
      return done();
    });
  }
  void settle() {
    for (int i = 0; i < 5; ++i) time.advance(std::chrono::milliseconds(0));
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
    time.advance(std::chrono::milliseconds(0));
  }
  template <class T>
  void finish(const AsyncProbe<T>& p) {
    settleUntil([&] { return p.done(); });
  }

  static bool logged(const QString& part) {
    for (const QString& line : shell::viewerLogBuffer().lines())
      if (line.contains(part)) return true;
    return false;
  }
  static int loggedCount(const QString& part) {
    int n = 0;
    for (const QString& line : shell::viewerLogBuffer().lines()) n += line.contains(part) ? 1 : 0;
    return n;
  }

  state::AppState seed = state::initialAppState(false, 14);
  std::optional<account::AuthState> auth = signedInState();
  async::FakeTime time;
  ScriptedVpnCore core;
  std::shared_ptr<RecordingConfigApplyService> apply = std::make_shared<RecordingConfigApplyService>();
  std::shared_ptr<FakeNetworkConflictDetector> detector = std::make_shared<FakeNetworkConflictDetector>();
  std::shared_ptr<RecordingNoticeController> notices = std::make_shared<RecordingNoticeController>();
  std::shared_ptr<FakePlatformVpnService> platform;  // none: macOS
  std::shared_ptr<RecordingDialogPresenter> presenter = std::make_shared<RecordingDialogPresenter>();
  std::shared_ptr<FakeViewContext> context = std::make_shared<FakeViewContext>();
  core::TaskScheduler scheduler{time};
  core::CoreExecutor executor;
  shell::Debouncer debouncer{time};
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<account::AuthService> authService;
  std::unique_ptr<state::StartupHealthCheck> healthCheck;
  std::unique_ptr<core::VpnLifecycle> lifecycle;
  std::unique_ptr<core::VpnController> vpn;
};

}  // namespace qirvo::test
