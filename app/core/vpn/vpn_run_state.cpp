/*
 * Brings AppState in line with the platform's report and starts or stops the update tasks to
 * match. fetchPlatformSnapshot gets the report, syncPlatformState merges it with pending requests
 * through the guard and writes vpnPhase and startMs, and refreshRunState can then apply the phase
 * to the tasks. One of those tasks syncs again, so a stop on the platform side also ends the tasks
 * and the listener.
 */
#include "app/core/vpn/vpn_run_state.h"

#include "app/core/vpn/vpn_core.h"
#include "app/core/vpn/vpn_operation_guard.h"
#include "app/core/vpn/vpn_text.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/with_timeout.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/models/startup_health_check.h"

namespace qirvo::core {

using state::CoreStatus;
using state::runtimeAppStateProvider;

namespace {

const QString kTag = QStringLiteral("RUN_STATE");

void warn(const QString& message) { shell::AppLogger::logWarning(kTag, message); }

}  // namespace

VpnRunState::VpnRunState(state::ProviderContainer& container, Dependencies deps,
                         std::chrono::milliseconds snapshotTimeout)
    : container_(container), deps_(std::move(deps)), snapshotTimeout_(snapshotTimeout) {}

VpnRunState::~VpnRunState() { lifetime_.end(); }

state::RuntimeAppState& VpnRunState::runtime() const { return *container_.readNotifier(runtimeAppStateProvider); }

bool VpnRunState::isHealthy() { return deps_.healthCheck ? deps_.healthCheck->run().enabled : true; }

std::vector<TaskScheduler::Task> VpnRunState::updateTasks() {
  // The sync passes stopTasks as true, so it stops the tasks, itself included, when the phase
  // turns out to be stopped.
  return {
      [this]() -> QCoro::Task<> { co_await syncPlatformState(true, true); },
      [this]() -> QCoro::Task<> { co_await deps_.core->pollTraffic(); },
  };
}

void VpnRunState::scheduleUpdateTasks(std::vector<TaskScheduler::Task> tasks) {
  if (!isHealthy()) {
    warn(QStringLiteral("Skip scheduling update tasks (disabled by health)"));
    return;
  }
  deps_.scheduler->schedule(std::move(tasks));
}

void VpnRunState::stopUpdateTasks() {
  if (deps_.onStopTasks) deps_.onStopTasks();
  deps_.scheduler->stop();
}

QCoro::Task<> VpnRunState::refreshRunState(bool applyTasks, bool resetTrafficToo) {
  const auto self = lifetime_.token();
  std::optional<VpnPhase> phase = co_await syncPlatformState(resetTrafficToo);
  if (!self) co_return;
  // Without a report, as where there is no platform service, the phase already in AppState decides
  // about the tasks.
  if (!phase) phase = container_.read(runtimeAppStateProvider).vpnPhase;
  if (applyTasks) co_await applyPhaseTasks(*phase);
}

QCoro::Task<> VpnRunState::stopListenerIfConnected() {
  if (container_.read(runtimeAppStateProvider).coreStatus == CoreStatus::connected) co_await deps_.core->stopListener();
}

QCoro::Task<> VpnRunState::applyPhaseTasks(VpnPhase phase) {
  if (phase == VpnPhase::stopped) {
    stopUpdateTasks();
    co_await stopListenerIfConnected();
  } else {
    scheduleUpdateTasks(updateTasks());
  }
}

QCoro::Task<std::optional<VpnPhase>> VpnRunState::syncPlatformState(bool resetTrafficToo, bool stopTasks) {
  const auto self = lifetime_.token();
  std::optional<PlatformVpnSnapshot> snapshot = co_await fetchPlatformSnapshot();
  // No report is not the same as stopped: phase and start time stay as they are.
  if (!self || !snapshot) co_return std::nullopt;
  // The platform gives 0 for no start time, which becomes none here.
  const std::optional<std::int64_t> platformStart =
      snapshot->startedAtMs != 0 ? std::optional<std::int64_t>(snapshot->startedAtMs) : std::nullopt;
  VpnPhase phase = VpnPhase::stopped;
  if (snapshot->failed()) {
    warn(QStringLiteral("Platform VPN start finished without running: status=") + enumQText(*snapshot->status) +
         QStringLiteral(" error=") + QString::fromStdString(snapshot->error.value_or("")));
    // A failed start bypasses resolvePhase, which would turn a stopped report into starting while
    // the start is pending. Clearing the request keeps later reports from being held at starting
    // too.
    deps_.guard->clearPendingStart();
    runtime().setVpnPhase(VpnPhase::stopped);
    runtime().setStartMs(std::nullopt);
  } else {
    // The present start time goes along as a fallback for a pending request when the platform
    // reports none.
    const VpnOperationGuard::ResolvedPhase resolved =
        deps_.guard->resolvePhase(container_.read(runtimeAppStateProvider).startMs, snapshot->phase, platformStart);
    runtime().setVpnPhase(resolved.phase);
    runtime().setStartMs(resolved.startMs);
    phase = resolved.phase;
  }
  // Looks at the merged phase, not the platform's: with a stop pending and the platform still
  // running it is stopping, so the tasks go on until the platform reports stopped.
  if (phase == VpnPhase::stopped) {
    if (stopTasks) {
      stopUpdateTasks();
      co_await stopListenerIfConnected();
      if (!self) co_return phase;
    }
    if (resetTrafficToo) resetTraffic();
  }
  co_return phase;
}

QCoro::Task<std::optional<PlatformVpnSnapshot>> VpnRunState::fetchPlatformSnapshot() {
  std::shared_ptr<PlatformVpnService> service = container_.read(platformVpnServiceProvider);
  if (!service) co_return std::nullopt;
  try {
    std::optional<PlatformVpnSnapshot> snapshot =
        co_await async::withTimeout(*deps_.timers, service->snapshot(), snapshotTimeout_);
    if (snapshot) co_return snapshot;
    // Without a snapshot the start time alone has to do: 0 means stopped, another value means
    // running since then. Each call has its own timeout, so with 8 s the two can take 16 s.
    std::optional<std::int64_t> since =
        co_await async::withTimeout(*deps_.timers, service->runningSince(), snapshotTimeout_);
    if (!since) co_return std::nullopt;
    co_return PlatformVpnSnapshot{.phase = *since != 0 ? VpnPhase::running : VpnPhase::stopped,
                                  .startedAtMs = *since,
                                  .status = std::nullopt,
                                  .error = std::nullopt};
  } catch (...) {
    // An error is logged and ends as none, so callers treat it like a missing report.
    shell::AppLogger::logError(kTag,
                               QStringLiteral("fetch snapshot failed: ") + shell::describeErrorForLog(std::current_exception()));
  }
  co_return std::nullopt;
}

void VpnRunState::resetTraffic() {
  // The core's reset runs on its own, while the figures in AppState are cleared at once.
  async::spawnGuarded(deps_.core->resetTraffic(), "CoreController.resetTraffic");
  runtime().clearTraffics();
  runtime().setTotalTraffic(state::Traffic{});
}

}  // namespace qirvo::core
