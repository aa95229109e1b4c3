#pragma once
// Keeps the runtime state in step with the VPN: the periodic update tasks (the
// platform sync and the traffic poll), the refresh before every start and stop
// and on resume, the platform snapshot merged with the pending operations, and
// the traffic reset. Log tag RUN_STATE.
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/lifetime_token.h"
#include "app/core/vpn/platform_vpn_service.h"
#include "app/core/vpn/task_scheduler.h"

namespace qirvo::async {
class TimerFactory;
}
namespace qirvo::state {
class ProviderContainer;
class RuntimeAppState;
class StartupHealthCheck;
}  // namespace qirvo::state

namespace qirvo::core {

class VpnCore;
class VpnOperationGuard;

class VpnRunState {
 public:
  struct Dependencies {
    VpnCore* core = nullptr;
    TaskScheduler* scheduler = nullptr;
    state::StartupHealthCheck* healthCheck = nullptr;
    async::TimerFactory* timers = nullptr;
    VpnOperationGuard* guard = nullptr;  // its pending operations win over the platform's report
    // Runs first whenever the update tasks stop (a pending network-change
    // restart goes with them).
    std::function<void()> onStopTasks;
  };

  VpnRunState(state::ProviderContainer& container, Dependencies deps, std::chrono::milliseconds snapshotTimeout);
  ~VpnRunState();
  VpnRunState(const VpnRunState&) = delete;
  VpnRunState& operator=(const VpnRunState&) = delete;

  bool isHealthy();
  std::vector<TaskScheduler::Task> updateTasks();
  void scheduleUpdateTasks(std::vector<TaskScheduler::Task> tasks);
  void stopUpdateTasks();
  QCoro::Task<> refreshRunState(bool applyTasks, bool resetTraffic = false);
  QCoro::Task<> applyPhaseTasks(state::VpnPhase phase);
  QCoro::Task<std::optional<state::VpnPhase>> syncPlatformState(bool resetTraffic, bool stopTasks = false);
  QCoro::Task<std::optional<PlatformVpnSnapshot>> fetchPlatformSnapshot();
  // The core's counters reset without waiting, the samples emptied, the total zero.
  void resetTraffic();

 private:
  QCoro::Task<> stopListenerIfConnected();
  state::RuntimeAppState& runtime() const;

  state::ProviderContainer& container_;
  Dependencies deps_;
  std::chrono::milliseconds snapshotTimeout_;
  LifetimeAnchor<VpnRunState> lifetime_{*this};
};

}  // namespace qirvo::core
