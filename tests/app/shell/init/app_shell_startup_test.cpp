// The root shell's start-up work: the health check, the initializer after the
// first frame (and not without a navigator context or once disposed), the
// runtime crash dialog, the hourly refresh that re-arms only after its run
// ended, and the exit on disposal.
#include <gtest/gtest.h>

#include "app/core/control/control_providers.h"
#include "app/shell/registry/registry_config.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/crash/crash_manager.h"
#include "app/services/crash/runtime_crash_dialog.h"
#include "app/shell/init/app_shell_startup.h"
#include "app/state/models/startup_health_check.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "tests/app/shell/init/initializer_rig.h"
#include "tests/support/fake_app_control.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/temp_dir.h"

namespace qirvo::shell {
namespace {

using namespace std::chrono_literals;

// Notes the error text and finishes at once, so the shell is not held up by a dialog that waits to
// be closed.
class RecordingCrashDialog : public RuntimeCrashDialog {
 public:
  std::vector<QString> shown;
  QCoro::Task<void> showRuntimeCrashDialog(CrashRecord record) override {
    shown.push_back(record.error);
    co_return;
  }
};

class AppShellStartupTest : public ::testing::Test, public test::InitializerRig {
 protected:
  // Builds a new container and a new shell over it; a test may call it again for a fresh start.
  // The old shell goes first because it was made on the container that make() replaces. The crash
  // manager must exist before make(), since an override carries it in.
  void makeShell() {
    shell.reset();
    CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString((dir.path() / "logs").string());
    // Without hooks the manager takes only what a test records, and the process-wide crash
    // handling of the test run is left as it is.
    o.installHooks = false;
    crash = std::make_shared<CrashManager>(o);
    // A real initializer over the rig's recording services, so a run started by the shell can be
    // followed through services->calls.
    make({appInitializerProvider.overrideWith([this](state::Ref& ref) {
            return std::make_shared<AppInitializer>(
                ref.container(), AppInitializer::Dependencies{.services = services,
                                                              .configApply = apply,
                                                              .deepLinks = ref.read(services::deepLinkCoordinatorProvider),
                                                              .fullLogout = {},
                                                              .timers = nullptr});
          }),
          config::configApplyServiceProvider.overrideWithValue(std::shared_ptr<config::ConfigApplyService>(apply)),
          core::appControllerProvider.overrideWith([](state::Ref& ref) -> std::shared_ptr<core::AppController> {
            return std::make_shared<qirvo::test::RecordingAppController>(ref.container(), core::AppController::Dependencies{});
          }),
          core::startupHealthCheckProvider.overrideWith([this](state::Ref&) {
            // Counts the shell's own health checks and reports success, as the incremented counter
            // is above zero. The check made by the run is counted apart, by the services.
            return std::make_shared<state::StartupHealthCheck>([this] { return ++healthChecks > 0; },
                                                               state::StartupHealthCheck::Navigator{});
          }),
          crashManagerProvider.overrideWithValue(crash),
          runtimeCrashDialogProvider.overrideWithValue(std::shared_ptr<RuntimeCrashDialog>(crashDialog)),
          eagerServicesProvider.overrideWithValue(std::monostate{})});
    // The scheduler is bound before the shell exists, so the start-up work can be held until a
    // test calls endFrame().
    container->read(ui::uiFrameSchedulerProvider)->bind(frames);
    shell = std::make_unique<AppShellStartup>(*container);
  }
  // Destroys the shell while the container and the recorders it works with are still alive.
  void TearDown() override { shell.reset(); }
  int exits() {
    // The static cast holds because makeShell() overrides this provider with the recording
    // controller. The count belongs to the current container and starts again with each
    // makeShell().
    return std::static_pointer_cast<qirvo::test::RecordingAppController>(container->read(core::appControllerProvider))->exits;
  }

  qirvo::test::TempDir dir{"app-shell-startup"};
  std::shared_ptr<CrashManager> crash;
  std::shared_ptr<RecordingCrashDialog> crashDialog = std::make_shared<RecordingCrashDialog>();
  std::shared_ptr<qirvo::test::FakeFrameScheduler> frames = std::make_shared<qirvo::test::FakeFrameScheduler>();
  std::unique_ptr<AppShellStartup> shell;
  int healthChecks = 0;
};

// Each half of the start-up work has its own moment: the health check runs inside startupWork(),
// the initializer waits for the end of the frame. The run then goes on asynchronously, hence the
// wait for its last phase.
TEST_F(AppShellStartupTest, TheInitializerRunsAfterTheFirstFrameOnTheNavigatorsContext) {
  makeShell();
  shell->startupWork();
  EXPECT_EQ(healthChecks, 1);
  EXPECT_TRUE(services->calls.empty()) << "nothing before the frame";
  frames->endFrame();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return app().initPhase == state::InitPhase::completed; }));
  EXPECT_EQ(services->count("connectCore"), 1);
  EXPECT_EQ(healthChecks, 1) << "the shell's own check, once";
  EXPECT_EQ(services->count("healthCheck"), 1) << "the run's";
}

// The context is looked up when the frame ends, and a missing one means no run, not an error. In
// the second half the context is there but the shell is disposed between scheduling and the frame,
// so the callback that is still queued must do nothing.
TEST_F(AppShellStartupTest, NothingRunsWithoutANavigatorContextOrOnceDisposed) {
  navigator->current = nullptr;
  makeShell();
  shell->startupWork();
  frames->endFrame();
  settle();
  EXPECT_TRUE(services->calls.empty());
  EXPECT_EQ(app().initPhase, state::InitPhase::pending) << "the start-up screen stays at its first step";

  navigator->current = screen;
  makeShell();
  shell->startupWork();
  shell->dispose();
  frames->endFrame();
  settle();
  EXPECT_TRUE(services->calls.empty());
  EXPECT_EQ(exits(), 1) << "disposal starts the exit";
  // Disposal may come twice, and the second one must not start another exit.
  shell->dispose();
  EXPECT_EQ(exits(), 1);
}

// No frame ends here, so the initializer stays out of the picture. The crash manager is held by
// the fixture and outlives the disposal, so the second record is really made and it is the shell
// that no longer reacts.
TEST_F(AppShellStartupTest, EveryNewCrashRecordOpensTheRuntimeCrashDialogUntilDisposed) {
  makeShell();
  shell->startupWork();
  crash->recordError(QStringLiteral("null dereference"), QStringLiteral("Zone"));
  settle();
  EXPECT_EQ(crashDialog->shown, std::vector<QString>{QStringLiteral("null dereference")});
  shell->dispose();
  crash->recordError(QStringLiteral("after dispose"), QStringLiteral("Zone"));
  settle();
  EXPECT_EQ(crashDialog->shown.size(), 1u);
}

// The gate keeps the first refresh running from hour one to hour three. The next hour is counted
// from its end, so the second apply comes at hour four. A repeating timer would have started
// further refreshes on top of the one still running.
TEST_F(AppShellStartupTest, TheHourlyRefreshReArmsOnlyAfterItsRunEnded) {
  navigator->current = nullptr;  // no start-up run: only the refresh applies
  makeShell();
  qirvo::test::CallGate gate;
  apply->onRun = [&gate](const config::ApplyRunOptions&) -> QCoro::Task<bool> {
    co_await gate.pass();
    co_return true;
  };
  shell->startupWork();
  time->advance(kHourlyRefresh - 1ms);
  EXPECT_TRUE(apply->applyCalls.empty());
  // Closed just before the timer fires, so the refresh is recorded and then held inside its apply.
  gate.close();
  time->advance(1ms);
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  const config::ApplyConfigFlags f = apply->applyCalls[0];
  EXPECT_TRUE(f.forceUpdate && f.silence && f.skipIfConfigUnchanged && !f.keepPorts);
  EXPECT_FALSE(shell->refreshArmed());
  time->advance(2 * kHourlyRefresh);
  EXPECT_EQ(apply->applyCalls.size(), 1u) << "no second refresh while the first runs";

  gate.open();
  settle();
  EXPECT_TRUE(shell->refreshArmed());
  time->advance(kHourlyRefresh - 1ms);
  EXPECT_EQ(apply->applyCalls.size(), 1u) << "one hour after the previous one finished";
  time->advance(1ms);
  EXPECT_EQ(apply->applyCalls.size(), 2u);
}

// An exception from the apply must not end the cycle: it is logged and the timer is set again once
// the run is over, which is why settle() comes before the check. After disposal two more hours
// bring no further apply.
TEST_F(AppShellStartupTest, AFailedRefreshIsLoggedAndReArmedAndDisposalStopsIt) {
  navigator->current = nullptr;
  makeShell();
  apply->failure = std::make_exception_ptr(std::runtime_error("backend unreachable"));
  shell->startupWork();
  time->advance(kHourlyRefresh);
  settle();
  EXPECT_TRUE(logged("[APP] Auto refresh subscription failed: backend unreachable"));
  EXPECT_TRUE(shell->refreshArmed());
  shell->dispose();
  EXPECT_FALSE(shell->refreshArmed());
  time->advance(2 * kHourlyRefresh);
  EXPECT_EQ(apply->applyCalls.size(), 1u);
}

}  // namespace
}  // namespace qirvo::shell
