/*
 * Takes a start through a series of gates: finished app init, a refreshed phase that reads
 * stopped, a signed-in user, a prepared core, and finally VpnLifecycle inside the guard's
 * exclusive section. Starts, stops and recoveries take a ticket from the guard, and a normal
 * result whose ticket is no longer current is dropped in favour of the newer operation. Since the
 * controller may be destroyed during a wait, its coroutines check a lifetime token before they
 * touch members again.
 */
#include "app/core/vpn/vpn_controller.h"

#include "app/account/auth_service.h"
#include "app/config/apply/config_apply_service.h"
#include "app/core/executor/core_executor.h"
#include "app/core/vpn/vpn_core.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/core/vpn/vpn_text.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/completer.h"
#include "app/state/async/with_timeout.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::core {

using state::CoreStatus;
using state::runtimeAppStateProvider;

namespace {

const QString kTag = QStringLiteral("RUN_STATE");

void info(const QString& message) { shell::AppLogger::logInfo(kTag, message); }
void warn(const QString& message) { shell::AppLogger::logWarning(kTag, message); }

}  // namespace

// The helpers receive pointers to guard_ and runState_, so those members must stay declared before
// the helpers that use them. onStopTasks reaches networkRestart_, which is built after runState_,
// so it must not be called while runState_ is being constructed.
VpnController::VpnController(state::ProviderContainer& container, Dependencies deps, Limits limits)
    : container_(container),
      deps_(std::move(deps)),
      limits_(limits),
      notices_(container, deps_.presenter),
      runState_(container,
                VpnRunState::Dependencies{.core = deps_.core,
                                          .scheduler = deps_.scheduler,
                                          .healthCheck = deps_.healthCheck,
                                          .timers = deps_.timers,
                                          .guard = &guard_,
                                          .onStopTasks = [this] { networkRestart_.cancelScheduled(); }},
                limits.snapshotTimeout),
      networkRestart_(container, NetworkChangeRestart::Dependencies{.lifecycle = deps_.lifecycle,
                                                                    .timers = deps_.timers,
                                                                    .guard = &guard_,
                                                                    .runState = &runState_}),
      resume_(container, VpnResume::Dependencies{.core = deps_.core,
                                                 .configApply = deps_.configApply,
                                                 .runState = &runState_,
                                                 .recoverVpn = [this](bool stopFirst, bool restore) {
                                                   return recoverVpnAfterReconnect(stopFirst, restore);
                                                 }}) {}

VpnController::~VpnController() { lifetime_.end(); }

state::RuntimeAppState& VpnController::runtime() const { return *container_.readNotifier(runtimeAppStateProvider); }
state::AppState VpnController::appState() const { return container_.read(runtimeAppStateProvider); }

bool VpnController::isServiceMode() const { return appState().isService; }

QCoro::Task<> VpnController::setRunning(ui::ViewContextPtr context, bool on) {
  if (on)
    co_await requestStart(true, std::move(context));
  else
    co_await stop();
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
    notices_.showNotReady(context);
    co_return;
  }
  // Refreshed before the phase is read, so that the decision does not rest on an old value. A
  // request made while the VPN is starting, running or stopping then ends without a message.
  co_await refreshRunState(true);
  if (!self) co_return;
  if (appState().vpnPhase != VpnPhase::stopped) co_return;
  if (!deps_.auth->isLoggedIn()) {
    warn(QStringLiteral("Start blocked: user not logged in"));
    co_return;
  }
  co_await checkNetworkConflicts();
  if (!self) co_return;

  // handleStart is what sets the phase to starting, so during the preparation before it the phase
  // can still read stopped. A stop in that span takes the cancelPendingStart branch of stop
  // instead of handleStop.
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
  // With the controller gone, the stored exception is still passed on, but neither the guard nor
  // the phase is touched.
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
  // No result means that startBody gave up before handleStart: the preparation failed or the
  // ticket was overtaken. Only the current ticket may put the phase back to stopped; otherwise it
  // belongs to the newer operation.
  if (!result) {
    if (guard_.isCurrent(ticket)) {
      guard_.clearPendingStart();
      runtime().setVpnPhase(VpnPhase::stopped);
    }
    co_return;
  }
  // Overtaken while handleStart ran: even a success schedules no tasks here, and a failure shows
  // no message.
  if (!guard_.isCurrent(ticket)) co_return;
  guard_.clearPendingStart();
  if (*result == VpnStartResult::success) {
    scheduleUpdateTasks(updateTasks());
    if (applyConfigAfterStart) {
      // Copied to a local so that the debounced action does not capture this; it may run later
      // than the controller lives, but the apply service must still exist then.
      config::ConfigApplyService* apply = deps_.configApply;
      deps_.debouncer->run(state::FunctionTag::applyConfig, [apply]() -> QCoro::Task<> { co_await apply->applyConfig({}); });
    }
    co_return;
  }
  notices_.showStartResult(context, *result);
}

QCoro::Task<std::optional<VpnStartResult>> VpnController::startBody(int ticket, ui::ViewContextPtr context) {
  const auto self = lifetime_.token();
  const bool prepared = co_await prepareCoreForStart(context);
  if (!self || !prepared) co_return std::nullopt;
  // The preparation stays outside the exclusive section, so a stop does not have to queue behind
  // it.
  co_return co_await guard_.runExclusive([this, ticket]() -> QCoro::Task<std::optional<VpnStartResult>> {
    // Checked again inside the section, because a stop may have come during the preparation or the
    // wait for the section; handleStart is then not called at all.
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
  // Only a time-out turns into false; other exceptions go to the caller. After the wait only
  // locals are used, so this coroutine needs no lifetime token, but its callers must check theirs.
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
  // The full preparation runs if either sign is bad: a status of connected with isCoreReady false
  // still goes through prepareCore. Only a core that passes both tests takes the setupCoreOk
  // route.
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
  // The login check in requestStart may be out of date by now, since the user can sign out during
  // the waits above.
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
  // Read after the refresh. A phase of stopping matches neither branch, so a second stop during a
  // running one does nothing more.
  const VpnPhase phase = appState().vpnPhase;
  if (phase == VpnPhase::running || phase == VpnPhase::starting) {
    // Stopped before handleStop is awaited, so that the scheduler arms no further pass while the
    // VPN goes down.
    stopUpdateTasks();
    const int ticket = guard_.newStopOperation();
    co_await guard_.runExclusive([this]() -> QCoro::Task<> { co_await deps_.lifecycle->handleStop(); });
    if (!self) co_return;
    // If a newer operation took over while handleStop ran, its pending state and traffic figures
    // are left alone.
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
  // Nothing to restore counts as success, and no ticket is taken, so operations under way are not
  // disturbed.
  if (!restore) co_return true;
  const int ticket = guard_.newStartOperation();
  VpnStartResult result = VpnStartResult::error;
  std::exception_ptr failure;
  try {
    // Stop and start share one exclusive section; in two sections another operation could slip in
    // between them.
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
  // Reported as true because the newer operation now decides the VPN state. For example, a user's
  // stop during the recovery does not make the recovery a failure.
  if (!guard_.isCurrent(ticket)) {
    info(QStringLiteral("Recover VPN after core reconnect was superseded by a newer VPN operation"));
    co_return true;
  }
  guard_.clearPendingStart();
  if (result != VpnStartResult::success) co_return false;
  scheduleUpdateTasks(updateTasks());
  co_return true;
}

// Does not wait and does not run handleStop: the app's own state is set to stopped directly.
// Invalidating the guard comes before the phase change, so whoever reacts to the new phase finds
// the guard already updated.
void VpnController::onCoreLost() {
  stopUpdateTasks();
  guard_.invalidate();
  runtime().setVpnPhase(VpnPhase::stopped);
}

}  // namespace qirvo::core
