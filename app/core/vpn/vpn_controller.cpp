#include "app/core/vpn/vpn_controller.h"

#include "app/account/auth_service.h"
#include "app/config/apply/config_apply_service.h"
#include "app/core/executor/core_executor.h"
#include "app/core/vpn/vpn_core.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/core/vpn/vpn_text.h"
#include "app/l10n/message_lookup.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/completer.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/with_timeout.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/models/startup_health_check.h"
#include "app/ui/ports/dialog_presenter.h"

namespace qirvo::core {

using state::CoreStatus;
using state::runtimeAppStateProvider;
using state::SilentReconnectOutcome;

namespace {

const QString kTag = QStringLiteral("RUN_STATE");

void info(const QString& message) { shell::AppLogger::logInfo(kTag, message); }
void warn(const QString& message) { shell::AppLogger::logWarning(kTag, message); }

// What the user is told about a start the platform refused; empty for none.
QString startFailureMessage(VpnStartResult result) {
  if (result == VpnStartResult::permissionDenied)
    return l10n::lookupMessage(QStringLiteral("VPN permission denied"), QStringLiteral("vpnPermissionDenied")) +
           QStringLiteral(": ") +
           l10n::lookupMessage(QStringLiteral("Please allow VPN permission in system settings and try again"),
                               QStringLiteral("vpnPermissionDeniedHint"));
  if (result == VpnStartResult::alwaysOnVpnBlocked)
    return l10n::lookupMessage(
        QStringLiteral("Another VPN is set as Always-on VPN. Turn it off in system VPN settings and try again."),
        QStringLiteral("vpnAlwaysOnBlockedHint"));
  return {};
}

}  // namespace

VpnController::VpnController(state::ProviderContainer& container, Dependencies deps, Limits limits)
    : container_(container), deps_(std::move(deps)), limits_(limits) {}

VpnController::~VpnController() { lifetime_.end(); }

state::RuntimeAppState& VpnController::runtime() const { return *container_.readNotifier(runtimeAppStateProvider); }
state::AppState VpnController::appState() const { return container_.read(runtimeAppStateProvider); }

bool VpnController::isServiceMode() const { return appState().isService; }
bool VpnController::isHealthy() { return deps_.healthCheck ? deps_.healthCheck->run().enabled : true; }

QCoro::Task<> VpnController::setRunning(ui::ViewContextPtr context, bool on) {
  if (on)
    co_await requestStart(true, std::move(context));
  else
    co_await stop();
}

void VpnController::showStartMessage(const ui::ViewContextPtr& context, const QString& text) {
  if (text.isEmpty() || isServiceMode() || !context || !context->mounted() || !deps_.presenter) return;
  deps_.presenter->showMessage(text);
}

QCoro::Task<> VpnController::requestStart(bool applyConfigAfterStart, ui::ViewContextPtr context) {
  const auto self = lifetime_.token();
  info(QStringLiteral("start requested applyConfigAfterStart=") + boolText(applyConfigAfterStart) +
       QStringLiteral(" phase=") + enumQText(appState().vpnPhase) + QStringLiteral(" coreStatus=") +
       enumQText(appState().coreStatus));
  const bool ready = co_await waitForAppInit();
  if (!self) co_return;
  if (!ready) {
    warn(QStringLiteral("Start blocked: app init not ready"));
    showStartMessage(context, l10n::lookupMessage(QStringLiteral("Checking..."), QStringLiteral("checking")));
    co_return;
  }
  co_await refreshRunState(true);
  if (!self) co_return;
  if (appState().vpnPhase != VpnPhase::stopped) co_return;
  if (!deps_.auth->isLoggedIn()) {
    warn(QStringLiteral("Start blocked: user not logged in"));
    co_return;
  }
  co_await checkNetworkConflicts();
  if (!self) co_return;

  const int ticket = guard_.newStartOperation();
  std::optional<VpnStartResult> result;
  std::exception_ptr failure;
  // A named body: a lambda temporary that owns a copy of the context inside
  // the co_await expression is destroyed twice by this compiler.
  auto body = [this, ticket, context](int, ExecutorHandle&) { return startBody(ticket, context); };
  try {
    result = co_await deps_.executor->run(QStringLiteral("vpn-start"), std::move(body));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  if (failure) {
    shell::AppLogger::logError(kTag, QStringLiteral("handleStart threw: ") + shell::describeErrorForLog(failure));
    guard_.clearPendingStart();
    runtime().setVpnPhase(VpnPhase::stopped);
    std::rethrow_exception(failure);
  }
  if (!result) {
    if (guard_.isCurrent(ticket)) {
      guard_.clearPendingStart();
      runtime().setVpnPhase(VpnPhase::stopped);
    }
    co_return;
  }
  if (!guard_.isCurrent(ticket)) co_return;
  guard_.clearPendingStart();
  if (*result == VpnStartResult::success) {
    scheduleUpdateTasks(updateTasks());
    if (applyConfigAfterStart) {
      config::ConfigApplyService* apply = deps_.configApply;
      deps_.debouncer->run(state::FunctionTag::applyConfig, [apply]() -> QCoro::Task<> { co_await apply->applyConfig({}); });
    }
    co_return;
  }
  showStartMessage(context, startFailureMessage(*result));
}

QCoro::Task<std::optional<VpnStartResult>> VpnController::startBody(int ticket, ui::ViewContextPtr context) {
  const auto self = lifetime_.token();
  const bool prepared = co_await prepareCoreForStart(context);
  if (!self || !prepared) co_return std::nullopt;
  co_return co_await guard_.runExclusive([this, ticket]() -> QCoro::Task<std::optional<VpnStartResult>> {
    if (!guard_.isCurrent(ticket)) co_return std::nullopt;
    co_return co_await deps_.lifecycle->handleStart();
  });
}

QCoro::Task<bool> VpnController::waitForAppInit() {
  if (appState().isInit) co_return true;
  async::Completer<void> initDone;
  auto subscription = container_.listen(runtimeAppStateProvider,
                                        [initDone](const state::AppState*, const state::AppState& next) mutable {
                                          if (next.isInit) initDone.complete();
                                        });
  bool done = true;
  try {
    co_await async::withTimeout(*deps_.timers, initDone.future(), limits_.appInitTimeout);
  } catch (const async::TimeoutError&) {
    done = false;
  }
  subscription.close();
  co_return done;
}

QCoro::Task<bool> VpnController::prepareCoreForStart(ui::ViewContextPtr context) {
  const auto self = lifetime_.token();
  bool ok = false;
  if (appState().coreStatus == CoreStatus::disconnected || !deps_.core->isCoreReady())
    ok = co_await deps_.core->prepareCore(context);
  else
    ok = co_await deps_.core->setupCoreOk(context);
  if (!self || !ok) co_return false;
  const bool applied = co_await config::ConfigApplyUseCase::applyForStart(*deps_.configApply);
  if (!self) co_return false;
  if (!applied) {
    warn(QStringLiteral("Start blocked: current core config is not ready"));
    co_return false;
  }
  if (!deps_.auth->isLoggedIn()) {
    warn(QStringLiteral("Start blocked: user logged out while preparing core config"));
    co_return false;
  }
  co_return true;
}

QCoro::Task<> VpnController::stop() {
  const auto self = lifetime_.token();
  co_await refreshRunState(false);
  if (!self) co_return;
  const VpnPhase phase = appState().vpnPhase;
  if (phase == VpnPhase::running || phase == VpnPhase::starting) {
    stopUpdateTasks();
    const int ticket = guard_.newStopOperation();
    co_await guard_.runExclusive([this]() -> QCoro::Task<> { co_await deps_.lifecycle->handleStop(); });
    if (!self) co_return;
    if (guard_.isCurrent(ticket)) {
      guard_.clearPendingStop();
      resetTraffic();
    }
  } else if (phase == VpnPhase::stopped) {
    if (guard_.cancelPendingStart()) info(QStringLiteral("Cancelled start before platform VPN launch"));
  }
}

QCoro::Task<bool> VpnController::recoverVpnAfterReconnect(bool stopFirst, bool restore) {
  const auto self = lifetime_.token();
  if (!restore) co_return true;
  const int ticket = guard_.newStartOperation();
  VpnStartResult result = VpnStartResult::error;
  std::exception_ptr failure;
  try {
    result = co_await guard_.runExclusive([this, stopFirst]() -> QCoro::Task<VpnStartResult> {
      if (stopFirst) co_await deps_.lifecycle->handleStop();
      co_return co_await deps_.lifecycle->handleStart();
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  if (failure) {
    shell::AppLogger::logWarning(kTag,
                                 QStringLiteral("Recover VPN after core reconnect failed: ") +
                                     shell::describeErrorForLog(failure));
    guard_.clearPendingStart();
    runtime().setVpnPhase(VpnPhase::stopped);
    co_return false;
  }
  if (!guard_.isCurrent(ticket)) {
    info(QStringLiteral("Recover VPN after core reconnect was superseded by a newer VPN operation"));
    co_return true;
  }
  guard_.clearPendingStart();
  if (result != VpnStartResult::success) co_return false;
  scheduleUpdateTasks(updateTasks());
  co_return true;
}

void VpnController::onCoreLost() {
  stopUpdateTasks();
  guard_.invalidate();
  runtime().setVpnPhase(VpnPhase::stopped);
}

QCoro::Task<> VpnController::checkNetworkConflicts() {
  const auto self = lifetime_.token();
  try {
    std::shared_ptr<network::NetworkConflictDetector> detector = container_.read(network::networkConflictDetectorProvider);
    std::shared_ptr<network::NetworkConflictNoticeController> notices =
        container_.read(network::networkConflictNoticeControllerProvider);
    network::NetworkConflictNotice notice = co_await detector->detect();
    if (!self) co_return;
    co_await notices->show(std::move(notice));
  } catch (...) {
    // The check informs the user; it never holds up a start.
    if (self) warn(QStringLiteral("network conflict check failed: ") + shell::describeErrorForLog(std::current_exception()));
  }
}

// Run-state tasks.

std::vector<TaskScheduler::Task> VpnController::updateTasks() {
  return {
      [this]() -> QCoro::Task<> { co_await syncPlatformState(true, true); },
      [this]() -> QCoro::Task<> { co_await deps_.core->pollTraffic(); },
  };
}

void VpnController::scheduleUpdateTasks(std::vector<TaskScheduler::Task> tasks) {
  if (!isHealthy()) {
    warn(QStringLiteral("Skip scheduling update tasks (disabled by health)"));
    return;
  }
  deps_.scheduler->schedule(std::move(tasks));
}

void VpnController::stopUpdateTasks() {
  restartDebounceTimer.reset();
  deps_.scheduler->stop();
}

QCoro::Task<> VpnController::refreshRunState(bool applyTasks, bool resetTrafficToo) {
  const auto self = lifetime_.token();
  std::optional<VpnPhase> phase = co_await syncPlatformState(resetTrafficToo);
  if (!self) co_return;
  if (!phase) phase = appState().vpnPhase;
  if (applyTasks) co_await applyPhaseTasks(*phase);
}

QCoro::Task<> VpnController::stopListenerIfConnected() {
  if (appState().coreStatus == CoreStatus::connected) co_await deps_.core->stopListener();
}

QCoro::Task<> VpnController::applyPhaseTasks(VpnPhase phase) {
  if (phase == VpnPhase::stopped) {
    stopUpdateTasks();
    co_await stopListenerIfConnected();
  } else {
    scheduleUpdateTasks(updateTasks());
  }
}

QCoro::Task<std::optional<VpnPhase>> VpnController::syncPlatformState(bool resetTrafficToo, bool stopTasks) {
  const auto self = lifetime_.token();
  std::optional<PlatformVpnSnapshot> snapshot = co_await fetchPlatformSnapshot();
  if (!self || !snapshot) co_return std::nullopt;
  const std::optional<std::int64_t> platformStart =
      snapshot->startedAtMs != 0 ? std::optional<std::int64_t>(snapshot->startedAtMs) : std::nullopt;
  VpnPhase phase = VpnPhase::stopped;
  if (snapshot->failed()) {
    warn(QStringLiteral("Platform VPN start finished without running: status=") + enumQText(*snapshot->status) +
         QStringLiteral(" error=") + QString::fromStdString(snapshot->error.value_or("")));
    guard_.clearPendingStart();
    runtime().setVpnPhase(VpnPhase::stopped);
    runtime().setStartMs(std::nullopt);
  } else {
    const VpnOperationGuard::ResolvedPhase resolved =
        guard_.resolvePhase(appState().startMs, snapshot->phase, platformStart);
    runtime().setVpnPhase(resolved.phase);
    runtime().setStartMs(resolved.startMs);
    phase = resolved.phase;
  }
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

QCoro::Task<std::optional<PlatformVpnSnapshot>> VpnController::fetchPlatformSnapshot() {
  std::shared_ptr<PlatformVpnService> service = container_.read(platformVpnServiceProvider);
  if (!service) co_return std::nullopt;
  try {
    std::optional<PlatformVpnSnapshot> snapshot =
        co_await async::withTimeout(*deps_.timers, service->snapshot(), limits_.snapshotTimeout);
    if (snapshot) co_return snapshot;
    std::optional<std::int64_t> since =
        co_await async::withTimeout(*deps_.timers, service->runningSince(), limits_.snapshotTimeout);
    if (!since) co_return std::nullopt;
    co_return PlatformVpnSnapshot{.phase = *since != 0 ? VpnPhase::running : VpnPhase::stopped,
                                  .startedAtMs = *since,
                                  .status = std::nullopt,
                                  .error = std::nullopt};
  } catch (...) {
    shell::AppLogger::logError(kTag,
                               QStringLiteral("fetch snapshot failed: ") + shell::describeErrorForLog(std::current_exception()));
  }
  co_return std::nullopt;
}

void VpnController::resetTraffic() {
  async::spawnGuarded(deps_.core->resetTraffic(), "CoreController.resetTraffic");
  runtime().clearTraffics();
  runtime().setTotalTraffic(state::Traffic{});
}

QCoro::Task<> VpnController::onAppResumed() {
  const auto self = lifetime_.token();
  co_await refreshRunState(true, true);
  if (!self) co_return;
  co_await reconnectOnResume();
}

QCoro::Task<> VpnController::reconnectOnResume() {
  const auto self = lifetime_.token();
  if (appState().coreStatus != CoreStatus::disconnected) co_return;
  const bool vpnWasActive = appState().vpnPhase != VpnPhase::stopped;
  info(QStringLiteral("onAppResumed: core disconnected, vpnWasActive=") + boolText(vpnWasActive) +
       QStringLiteral(", attempting silent reconnect..."));
  if (vpnWasActive) runtime().setVpnPhase(VpnPhase::starting);
  const SilentReconnectOutcome outcome = co_await deps_.core->reconnectIfDisconnected();
  if (!self) co_return;
  auto markStopped = [this] {
    runtime().setVpnPhase(VpnPhase::stopped);
    runtime().setStartMs(std::nullopt);
  };
  if (outcome == SilentReconnectOutcome::failed) {
    warn(QStringLiteral("onAppResumed: silent reconnect failed"));
    if (vpnWasActive) markStopped();
    co_return;
  }
  bool applied = false;
  try {
    applied = co_await deps_.configApply->applyConfig({.keepPorts = vpnWasActive, .silence = true});
  } catch (...) {
    if (!self) co_return;
    shell::AppLogger::logWarning(
        kTag, QStringLiteral("onAppResumed: applyConfig after reconnect threw: ") +
                  shell::SensitiveValue(shell::describeErrorForLog(std::current_exception())).toString());
  }
  if (!self) co_return;
  if (!applied) {
    warn(QStringLiteral("onAppResumed: applyConfig after reconnect failed; not restoring VPN"));
    if (vpnWasActive) markStopped();
    co_return;
  }
  if (!vpnWasActive) co_return;
  const VpnPhase now = appState().vpnPhase;
  if (now == VpnPhase::stopped || now == VpnPhase::stopping) {
    info(QStringLiteral("onAppResumed: vpn stopped concurrently during reconnect; honoring user stop"));
    co_return;
  }
  const bool restored = co_await recoverVpnAfterReconnect(false, true);
  if (self && !restored) markStopped();
}

}  // namespace qirvo::core
