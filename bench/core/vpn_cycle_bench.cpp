// 200 VPN start/stop cycles through VpnController against the stand-in core,
// next to the same number of startListener/stopListener pairs sent straight
// through CoreClient: the ratio is what the controller's sequence (run-state
// refresh, login and conflict checks, the executor, the guard, the phase
// changes and their logs, the traffic reset after the stop) adds to the two
// core actions a cycle needs. The core preparation and the configuration
// apply are answered at once, so only their bookkeeping is measured.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include "app/account/auth_service.h"
#include "app/core/events/core_event_dispatcher.h"
#include "app/core/executor/core_executor.h"
#include "app/core/process/stdio_process_core.h"
#include "app/core/vpn/task_scheduler.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/timer_factory.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/models/startup_health_check.h"
#include "tests/support/fake_auth_state.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_network_conflict.h"
#include "tests/support/fake_ui.h"
#include "tests/support/scripted_vpn_core.h"

using namespace qirvo;

namespace {

constexpr int kCycles = 200;

template <typename T>
T await(QCoro::Task<T> task) {
  bool done = false;
  std::optional<async::Outcome<T>> outcome;
  [](QCoro::Task<T> t, bool& flag, std::optional<async::Outcome<T>>& out) -> QCoro::Task<> {
    out = co_await async::detail::captureOutcome<T>(std::move(t));
    flag = true;
  }(std::move(task), done, outcome);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return std::move(*outcome).value();
}

// The stand-in core as the app runs it.
struct StandinCore {
  StandinCore(state::ProviderContainer& container) {
    QString bin = qEnvironmentVariable("QIRVO_BIN_DIR");
    if (bin.isEmpty()) bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    paths.setInstalledCorePath(QDir(bin).absoluteFilePath(QStringLiteral("QirvoVPNCore")));
    client = std::make_unique<core::StdioProcessCore>(core::StdioCoreDeps{
        &crash, &dispatcher, &paths, [&container] { return container.read(state::runtimeAppStateProvider); },
        &timers, nullptr, {}});
    await(client->start());
    if (!client->isReady()) throw std::runtime_error("the stand-in core did not start");
  }
  ~StandinCore() { await(client->shutdownWithBudget()); }

  QTemporaryDir dir;
  async::SystemTimerFactory timers;
  shell::CrashManager crash{{.crashLogDirectory = dir.path(), .appVersion = {}, .reporter = nullptr, .clock = nullptr,
                             .installHooks = false}};
  shell::Debouncer debouncer{timers};
  core::CoreEventDispatcher dispatcher{crash, debouncer, timers.clock()};
  shell::AppPath paths{dir.path(), dir.path()};
  std::unique_ptr<core::StdioProcessCore> client;
};

std::unique_ptr<state::ProviderContainer> makeContainer(const std::shared_ptr<test::FakeNetworkConflictDetector>& detector,
                                                       const std::shared_ptr<test::RecordingNoticeController>& notices) {
  state::AppState seed = state::initialAppState(false, 14);
  seed.isInit = true;
  seed.coreStatus = state::CoreStatus::connected;
  auto container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
      state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); }),
      test::authStateOverride(test::signedInState()),
      network::networkConflictDetectorProvider.overrideWithValue(std::shared_ptr<network::NetworkConflictDetector>(detector)),
      network::networkConflictNoticeControllerProvider.overrideWithValue(
          std::shared_ptr<network::NetworkConflictNoticeController>(notices))});
  while (container->read(account::authStateProvider).isLoading())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return container;
}

void BM_VpnControllerStartStop(benchmark::State& state) {
  auto detector = std::make_shared<test::FakeNetworkConflictDetector>();
  auto notices = std::make_shared<test::RecordingNoticeController>();
  auto container = makeContainer(detector, notices);
  StandinCore standin(*container);
  test::ScriptedVpnCore core;
  core.client = standin.client.get();
  async::SystemTimerFactory timers;
  test::RecordingConfigApplyService apply;
  account::AuthService auth(*container);
  state::StartupHealthCheck health([] { return true; }, {});
  core::TaskScheduler scheduler(timers);
  core::CoreExecutor executor;
  shell::Debouncer debouncer(timers);
  core::VpnLifecycle lifecycle(*container, core, timers, true, false, [] { return shell::System{}; });
  core::VpnController vpn(*container, {.core = &core,
                                       .lifecycle = &lifecycle,
                                       .scheduler = &scheduler,
                                       .healthCheck = &health,
                                       .configApply = &apply,
                                       .auth = &auth,
                                       .presenter = std::make_shared<test::RecordingDialogPresenter>(),
                                       .executor = &executor,
                                       .timers = &timers,
                                       .debouncer = &debouncer});
  auto context = std::make_shared<test::FakeViewContext>();
  for (auto _ : state) {
    for (int i = 0; i < kCycles; ++i) {
      await(vpn.requestStart(false, context));
      await(vpn.stop());
    }
    // Keep the records of the fakes from growing across iterations.
    core.calls.clear();
    apply.runs.clear();
    notices->shown.clear();
  }
  if (container->read(state::runtimeAppStateProvider).vpnPhase != state::VpnPhase::stopped)
    state.SkipWithError("the VPN did not end stopped");
  state.SetItemsProcessed(state.iterations() * kCycles);
}

void BM_CoreClientListenerPairs(benchmark::State& state) {
  auto container = makeContainer(std::make_shared<test::FakeNetworkConflictDetector>(),
                                 std::make_shared<test::RecordingNoticeController>());
  StandinCore standin(*container);
  for (auto _ : state) {
    for (int i = 0; i < kCycles; ++i) {
      benchmark::DoNotOptimize(await(standin.client->startListener()));
      benchmark::DoNotOptimize(await(standin.client->stopListener()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCycles);
}

BENCHMARK(BM_VpnControllerStartStop)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreClientListenerPairs)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv, {{"BM_VpnControllerStartStop", "BM_CoreClientListenerPairs", "reference: the two core actions alone"}});
}
