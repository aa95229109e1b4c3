#pragma once
// The environment check that runs before a VPN start and at the end of
// start-up: a fresh snapshot of the machine, the three detectors over it, and
// the notice they add up to.
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/network/conflict/environment_detectors.h"
#include "app/network/conflict/environment_snapshot.h"
#include "app/network/conflict/network_conflict_notice.h"
#include "app/state/provider/provider.h"

namespace qirvo::platform {
class CommandRunner;
}
namespace qirvo::async {
class TimerFactory;
}

namespace qirvo::network {

class NetworkConflictDetector {
 public:
  virtual ~NetworkConflictDetector() = default;
  // Always a notice: the empty one when the check is clean or fails (the
  // failure is logged, never thrown).
  virtual QCoro::Task<NetworkConflictNotice> detect() = 0;
};

// The check over a new snapshot, with the settings read at the start of each
// check.
class SnapshotConflictDetector final : public NetworkConflictDetector {
 public:
  struct Dependencies {
    std::shared_ptr<const EnvironmentSnapshotCollector> collector;
    std::function<ConflictDetectionInput()> readInput;
    // Stamps the notices (detectedAt).
    std::shared_ptr<async::TimerFactory> timers;
    // The route, system-proxy and interface detectors, in that order, unless given.
    std::vector<std::shared_ptr<const EnvironmentConflictDetector>> detectors;
  };

  explicit SnapshotConflictDetector(Dependencies dependencies);

  QCoro::Task<NetworkConflictNotice> detect() override;

 private:
  Dependencies deps_;
};

// What the conflict parts run on: replaced in tests, the system's otherwise.
struct NetworkConflictPlatform {
  std::shared_ptr<platform::CommandRunner> runner;
  std::shared_ptr<InterfaceLister> interfaces;
  std::shared_ptr<async::TimerFactory> timers;  // and their clock
  std::chrono::milliseconds snapshotStepLimit = EnvironmentSnapshotCollector::kStepLimit;
};

// The process runner, QNetworkInterface and the system's timers.
NetworkConflictPlatform systemNetworkConflictPlatform();

// Keep-alive.
extern const state::Provider<std::shared_ptr<const NetworkConflictPlatform>> networkConflictPlatformProvider;
// Keep-alive; reads networkSettingProvider and clashConfigPatchProvider at
// each check.
extern const state::Provider<std::shared_ptr<NetworkConflictDetector>> networkConflictDetectorProvider;

}  // namespace qirvo::network
