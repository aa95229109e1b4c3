// The stand-in core is killed while the VPN runs; timed is the recovery until
// the VPN runs again, next to a bare restart of the same core through the
// core client: start, initClash, setupConfig, startListener. The ratio is
// what the recovery's bookkeeping adds: the executor, the set-up flag, the
// preparation's extra actions, the (recorded) configuration run, the VPN
// restore under its guard and the log and state changes on the way.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include "app/core/providers/core_params_providers.h"
#include "bench/support/ratio_reporter.h"
#include "tests/support/core_recovery_rig.h"

using namespace qirvo;

namespace {

void BM_RecoveryUntilRunning(benchmark::State& state) {
  test::CoreRecoveryRig rig;
  if (!rig.startWithVpn()) {
    state.SkipWithError("the VPN did not start");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!rig.killCore()) {
      state.SkipWithError("no core to kill");
      return;
    }
    state.ResumeTiming();
    const core::CoreRecoveryResultPtr r = rig.await(rig.recovery->recover(rig.crashSignal()));
    if (!r || r->status != core::CoreRecoveryStatus::recovered || rig.app().vpnPhase != state::VpnPhase::running) {
      state.SkipWithError("the recovery did not bring the VPN back");
      return;
    }
  }
}

void BM_BareRestartThroughCoreClient(benchmark::State& state) {
  test::CoreRecoveryRig rig;
  if (!rig.startWithVpn()) {
    state.SkipWithError("the VPN did not start");
    return;
  }
  core::StdioProcessCore& client = rig.core->process;
  const core::InitParams init{rig.paths.homeDir().toStdString(), 14};
  for (auto _ : state) {
    state.PauseTiming();
    if (!rig.killCore()) {
      state.SkipWithError("no core to kill");
      return;
    }
    core::SetupParams setup = rig.container->read(core::setupParamsProvider);
    setup.config = test::CoreRecoveryRig::kMinimalConfig;
    state.ResumeTiming();
    rig.await(client.start());
    const std::optional<bool> initialised = rig.await(client.initClash(init));
    const QString setUp = rig.await(client.setupConfig(setup));
    const bool listening = rig.await(client.startListener());
    if (!client.isReady() || initialised != true || !setUp.isEmpty() || !listening) {
      const std::string why = "the bare restart failed: ready=" + std::to_string(client.isReady()) +
                              " init=" + std::to_string(initialised.value_or(false)) + " setup=" +
                              setUp.toStdString() + " listening=" + std::to_string(listening);
      state.SkipWithError(why.c_str());
      return;
    }
  }
}

BENCHMARK(BM_RecoveryUntilRunning)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BareRestartThroughCoreClient)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("QIRVO_BIN_DIR"))
    qputenv("QIRVO_BIN_DIR", QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath().toLocal8Bit());
  return bench::runBenchmarksWithRatios(argc, argv,
                                        {{"BM_RecoveryUntilRunning", "BM_BareRestartThroughCoreClient", "", false}});
}
