/*
 * Runs one environment check and turns it into a notice. The settings are read first, a collector
 * then takes a snapshot of the machine, and the detectors go over that one snapshot in order. What
 * they find is handed to NetworkConflictNotice, which sorts it and derives the fingerprint. The
 * providers at the end wire this to the system's runner, interface list and timers, all taken from
 * a single platform bundle so that the bundle can be replaced as a whole.
 */
#include "app/network/conflict/network_conflict_detector.h"

#include "app/network/conflict/conflict_support.h"
#include "app/platform/command_runner.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::network {

namespace {

// The order here is the order in which findings reach the notice. Its sort is stable, so among
// signals of equal rank the earlier detector's finding stays first.
std::vector<std::shared_ptr<const EnvironmentConflictDetector>> defaultDetectors() {
  return {std::make_shared<DefaultRouteConflictDetector>(), std::make_shared<SystemProxyConflictDetector>(),
          std::make_shared<VirtualInterfaceConflictDetector>()};
}

}  // namespace

// An empty list stands for the default detectors, so a check without detectors cannot be asked
// for.
SnapshotConflictDetector::SnapshotConflictDetector(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (deps_.detectors.empty()) deps_.detectors = defaultDetectors();
}

QCoro::Task<NetworkConflictNotice> SnapshotConflictDetector::detect() {
  // Taken before the first suspension: the detector may be gone when this resumes.
  const ConflictDetectionInput input = deps_.readInput();
  // The copies live in the coroutine frame and keep their objects alive; deps_ must not be touched
  // after the co_await below.
  const std::shared_ptr<const EnvironmentSnapshotCollector> collector = deps_.collector;
  const std::shared_ptr<async::TimerFactory> timers = deps_.timers;
  const auto detectors = deps_.detectors;
  try {
    // The one suspension point. What follows works on local values only.
    const NetworkEnvironmentSnapshot snapshot = co_await collector->collect(input);
    records::List<NetworkConflictSignal>::Builder found;
    // The detectors run one after another without suspending, over the same input and snapshot, so
    // their findings describe the same moment.
    for (const auto& detector : detectors)
      for (const NetworkConflictSignal& s : detector->detect(input, snapshot)) found.push_back(s);
    // Read after the collection, so detectedAt is the end of the check and not its start.
    const QDateTime now = conflictLocalTime(timers->clock());
    // fromEnvironmentSignals would also give the empty notice here, but without a log line; this
    // branch exists to record how much was looked at.
    if (found.size() == 0) {
      shell::AppLogger::logInfo(kConflictLogTag, QStringLiteral("checked trigger=environmentSnapshot routes=%1 interfaces=%2 "
                                                     "processes=%3 result=none")
                                          .arg(snapshot.routes.size())
                                          .arg(snapshot.interfaces.size())
                                          .arg(snapshot.processes.size()));
      co_return NetworkConflictNotice::empty(now);
    }
    co_return NetworkConflictNotice::fromEnvironmentSignals(std::move(found).build(), now);
  } catch (...) {
    // A failed check gives the caller the same empty notice as one that found nothing; only this
    // log line tells the two apart.
    shell::AppLogger::logWarning(kConflictLogTag, QStringLiteral("detection skipped: ") + failureText(std::current_exception()));
    shell::AppLogger::logWarning(kConflictLogTag, QStringLiteral("detection stack"));
  }
  co_return NetworkConflictNotice::empty(conflictLocalTime(timers->clock()));
}

NetworkConflictPlatform systemNetworkConflictPlatform() {
  // One timer factory serves both the runner's options and the bundle, so both run on the same
  // clock.
  auto timers = std::make_shared<async::SystemTimerFactory>();
  return NetworkConflictPlatform{
      .runner = std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers}),
      .interfaces = std::make_shared<SystemInterfaceLister>(),
      .timers = timers,
  };
}

const state::Provider<std::shared_ptr<const NetworkConflictPlatform>> networkConflictPlatformProvider{
    "networkConflictPlatformProvider",
    [](state::Ref&) { return std::make_shared<const NetworkConflictPlatform>(systemNetworkConflictPlatform()); },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<NetworkConflictDetector>> networkConflictDetectorProvider{
    "networkConflictDetectorProvider",
    [](state::Ref& ref) -> std::shared_ptr<NetworkConflictDetector> {
      const auto platform = ref.read(networkConflictPlatformProvider);
      // The collector gets its runner, interface list and timers from the bundle, as well as the
      // step limit, so replacing networkConflictPlatformProvider changes them together.
      auto collector = std::make_shared<const EnvironmentSnapshotCollector>(EnvironmentSnapshotCollector::Dependencies{
          .runner = platform->runner,
          .interfaces = platform->interfaces,
          .timers = platform->timers,
          .stepLimit = platform->snapshotStepLimit,
      });
      // The settings are read at each check, never kept from the build.
      state::Ref held = ref;
      return std::make_shared<SnapshotConflictDetector>(SnapshotConflictDetector::Dependencies{
          .collector = std::move(collector),
          .readInput =
              [held] {
                // The patch is read once per call, so the TUN flag and the port come from the same
                // state.
                const auto patch = held.read(state::clashConfigPatchProvider);
                return ConflictDetectionInput{
                    .tunEnabled = patch.tun.enable,
                    .systemProxyEnabled = held.read(state::networkSettingProvider).systemProxy,
                    .mixedPort = static_cast<int>(static_cast<std::int64_t>(patch.mixedPort)),
                };
              },
          .timers = platform->timers,
          .detectors = {},
      });
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::network
