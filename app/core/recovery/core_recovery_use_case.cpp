/*
 * Lets the first loss start a run, while later ones queue their signal and join the run's future.
 * A run goes from drive() through runLoop() to attempt(), which sorts the loss by the runtime
 * state; a loss while connected passes through reconnect, configuration and VPN restore, and the
 * first failed step skips the rest and leads to abort(). After a success runLoop() replays the
 * queue, so a loss that still holds gets another attempt within the same run. Code resumed after a
 * wait asks the lifetime token before it touches members again.
 */
#include "app/core/recovery/core_recovery_use_case.h"

#include <stdexcept>

#include "app/account/auth_service.h"
#include "app/config/apply/config_apply_service.h"
#include "app/core/executor/core_executor.h"
#include "app/core/providers/core_setup_state.h"
#include "app/core/recovery/core_liveness_query.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_core.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::core {

namespace {

const QString kTag = QStringLiteral("CORE");

void info(const QString& text) { shell::appLogger().tagInfo(kTag, text); }
void warn(const QString& text) { shell::appLogger().tagWarn(kTag, text); }

template <class E>
QString nameOf(E value) {
  // The length is passed on because a string_view need not end in a null character.
  const std::string_view name = enums::enumName(value);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}
template <class E>
QString enumTextOf(E value) {
  return QString::fromStdString(enums::enumText(value));
}
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString optionalBoolText(const std::optional<bool>& value) { return value ? boolText(*value) : QStringLiteral("null"); }

// Starting counts as active, so a VPN that was still coming up when the core was lost is restored
// as well.
bool isActivePhase(VpnPhase phase) { return phase == VpnPhase::starting || phase == VpnPhase::running; }

CoreRecoveryResultPtr makeResult(CoreRecoveryStatus status, QString message, std::optional<QString> detail,
                                 bool nonConnectedCrash) {
  return std::make_shared<const CoreRecoveryResult>(
      CoreRecoveryResult{status, std::move(message), std::move(detail), nonConnectedCrash});
}

}  // namespace

void VpnControllerRecoveryControls::onCoreLost() { vpn_.onCoreLost(); }

QCoro::Task<bool> VpnControllerRecoveryControls::recoverVpnAfterReconnect(bool stopFirst, bool restore) {
  auto restoring = vpn_.recoverVpnAfterReconnect(stopFirst, restore);
  co_return co_await std::move(restoring);
}

CoreRecoveryUseCase::CoreRecoveryUseCase(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(deps) {}

// Ends the lifetime before the members are destroyed, so that coroutines still waiting find their
// token false and leave the members alone.
CoreRecoveryUseCase::~CoreRecoveryUseCase() { lifetime_.end(); }

state::AppState CoreRecoveryUseCase::app() const { return container_.read(state::runtimeAppStateProvider); }

void CoreRecoveryUseCase::clearRunning(std::uint64_t id) {
  // The id keeps a finished run from clearing its successor. If runLoop() has cleared run 1 and a
  // new loss starts run 2 before drive() resumes, clearRunning(1) finds runningId_ at 2 and does
  // nothing.
  if (running_ && runningId_ == id) running_.reset();
}

QCoro::Task<CoreRecoveryResultPtr> CoreRecoveryUseCase::recover(CoreLossSignal signal) {
  if (running_) {
    // The joined caller gets the result of the whole run, and this signal is looked at only if the
    // attempt before it recovered the core.
    queue_.push_back(signal);
    info(QStringLiteral("Core recovery queued pending loss: trigger=") + nameOf(signal.trigger) +
         QStringLiteral(", snapshot=") + signal.snapshot.toMapText());
    // A copy, because running_ may be reset while this caller still waits.
    async::Future<CoreRecoveryResultPtr> joined = *running_;
    co_return co_await joined;
  }
  async::Completer<CoreRecoveryResultPtr> done;
  async::Future<CoreRecoveryResultPtr> future = done.future();
  const std::uint64_t id = ++nextId_;
  // Set before drive() is started: a QCoro task begins at once and may finish without waiting, and
  // a running_ set after that would never be cleared.
  running_ = future;
  runningId_ = id;
  async::spawnGuarded(drive(done, std::move(signal), id), "CoreRecoveryUseCase.recover");
  co_return co_await future;
}

// The completer comes by value, so those waiting get their answer even if the use case is
// destroyed during the run.
QCoro::Task<> CoreRecoveryUseCase::drive(async::Completer<CoreRecoveryResultPtr> done, CoreLossSignal signal,
                                         std::uint64_t id) {
  const auto self = lifetime_.token();
  try {
    // The closure stays in this frame until the operation ends, because a coroutine lambda reads
    // its captures from the closure object and not from its own frame.
    auto body = [this, self, signal](int, ExecutorHandle&) -> QCoro::Task<CoreRecoveryResultPtr> {
      // The executor may admit the body after the use case went away.
      if (!self) throw std::runtime_error("core recovery disposed before it ran");
      auto* counter = container_.readNotifier(coreSetupInProgressProvider).get();
      // One hold spans the whole loop, replayed attempts included. Both ways out call end(); a
      // missed one would leave the flag true for good.
      counter->begin();
      try {
        auto loop = runLoop(signal);
        CoreRecoveryResultPtr result = co_await std::move(loop);
        counter->end();
        co_return result;
      } catch (...) {
        counter->end();
        throw;
      }
    };
    auto operation = deps_.executor->run(QStringLiteral("recover"), body);
    CoreRecoveryResultPtr result = co_await std::move(operation);
    // Cleared before the result is handed out, so a caller that reports a new loss on waking
    // starts a run and does not join this finished one.
    if (self) clearRunning(id);
    done.complete(std::move(result));
  } catch (...) {
    // A recovery that failed with an error must not stay running, or every
    // later loss would join a future that never recovers anything.
    if (self) clearRunning(id);
    done.completeError(std::current_exception());
  }
}

// Yields the result of the last attempt, which may concern another loss than the first. If loss A
// is recovered and the queued loss B then fails, the callers of both receive B's failure.
QCoro::Task<CoreRecoveryResultPtr> CoreRecoveryUseCase::runLoop(CoreLossSignal signal) {
  // Still this run's id: recover() starts no other run while running_ is set, and it stays set
  // until this loop or drive() clears it.
  const std::uint64_t id = runningId_;
  for (;;) {
    auto attempting = attempt(signal);
    CoreRecoveryResultPtr result = co_await std::move(attempting);
    if (result->status != CoreRecoveryStatus::recovered) {
      // An ignored or failed attempt ends the run for the queued losses too; their callers get
      // this result through the shared future.
      queue_.clear();
      clearRunning(id);
      co_return result;
    }
    auto replaying = replayPending(signal);
    std::optional<CoreLossSignal> next = co_await std::move(replaying);
    if (!next && !queue_.empty()) {
      // Losses can arrive while the replay waits for the core's answer.
      auto again = replayPending(signal);
      next = co_await std::move(again);
    }
    if (next) {
      signal = std::move(*next);
      continue;
    }
    // The queue has run dry, so a loss reported from here on must start its own run, even though
    // drive() has not finished yet.
    clearRunning(id);
    co_return result;
  }
}

// Takes the oldest loss first, drops those the core disproves and stops at the first survivor.
// With A, B and C queued and only A disproved, it returns B and leaves C for the next round.
QCoro::Task<std::optional<CoreLossSignal>> CoreRecoveryUseCase::replayPending(CoreLossSignal previous) {
  while (!queue_.empty()) {
    CoreLossSignal pending = queue_.front();
    // Removed before the wait, since recover() may add to the queue meanwhile.
    queue_.pop_front();
    info(QStringLiteral("Core recovery replaying pending loss: previous=") + nameOf(previous.trigger) +
         QStringLiteral(", pending=") + nameOf(pending.trigger));
    auto checking = revalidate(pending);
    std::optional<CoreLossSignal> survivor = co_await std::move(checking);
    if (survivor) co_return survivor;
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<CoreLossSignal>> CoreRecoveryUseCase::revalidate(CoreLossSignal queued) {
  // The flag is passed as false because this very recovery holds it; with the real value the state
  // could never look healthy and the core would not be asked.
  const CoreRuntimeSnapshot current = CoreRuntimeSnapshot::capture(app(), false);
  info(QStringLiteral("Core recovery revalidating queued signal: queued=") + queued.snapshot.toMapText() +
       QStringLiteral(", current=") + current.toMapText());
  if (current.coreLooksHealthy()) {
    std::optional<bool> answer;
    try {
      auto asking = deps_.liveness->getIsInitWithin(kQueuedRecheck);
      answer = co_await std::move(asking);
    } catch (...) {
      warn(QStringLiteral("Core recovery queued loss recheck failed: ") +
           shell::describeErrorForLog(std::current_exception()));
      // A question that fails with an error does not disprove the loss, so the signal survives.
      co_return queued.withSnapshot(current);
    }
    // Only a clear yes drops the loss. Both false and no reply within kQueuedRecheck (2000 ms)
    // keep it.
    if (answer == true) {
      info(QStringLiteral("Core recovery ignored stale queued loss because core responded: initialized=") +
           optionalBoolText(answer));
      co_return std::nullopt;
    }
    co_return queued.withSnapshot(current);
  }
  // Keeps the old snapshot on purpose: with the current one, attempt() would take its first branch
  // and reset the disconnect flag, which its second branch leaves set.
  if (current.isUserDisconnected) co_return queued;
  co_return queued.withSnapshot(current);
}

QCoro::Task<CoreRecoveryResultPtr> CoreRecoveryUseCase::attempt(CoreLossSignal signal) {
  info(QStringLiteral("Core recovery started: trigger=") + nameOf(signal.trigger) + QStringLiteral(", snapshot=") +
       signal.snapshot.toMapText());
  // The user's disconnect is judged on the snapshot of the moment the loss was
  // noticed (or revalidated) first, then on the state now; the rest on now.
  const CoreRuntimeSnapshot noticed = signal.snapshot;
  // The set-up flag reads true here, as the run itself holds it; the decisions below do not use
  // it.
  const CoreRuntimeSnapshot now =
      CoreRuntimeSnapshot::capture(app(), container_.read(coreSetupInProgressProvider));
  signal = signal.withSnapshot(now);
  if (noticed.isUserDisconnected) {
    deps_.crash->logImportant(QStringLiteral("Core shutdown by user"));
    // The disconnect has now explained one loss; reset, it cannot explain away the next one too.
    container_.readNotifier(state::runtimeAppStateProvider)->setUserDisconnected(false);
    co_return makeResult(CoreRecoveryStatus::ignored, signal.message, std::nullopt, false);
  }
  if (now.isUserDisconnected) {
    deps_.crash->logImportant(QStringLiteral("Core shutdown by user"));
    co_return makeResult(CoreRecoveryStatus::ignored, signal.message, std::nullopt, false);
  }
  // Only a core that was connected is brought back. In any other status the crash is recorded and
  // no reconnect is tried.
  if (now.coreStatus == CoreStatus::connected) {
    auto recovering = recoverConnectedLoss(signal);
    co_return co_await std::move(recovering);
  }
  co_return handleNonConnectedCrash(signal);
}

CoreRecoveryResultPtr CoreRecoveryUseCase::handleNonConnectedCrash(const CoreLossSignal& signal) {
  info(QStringLiteral("Non-connected crash: coreStatus=") + enumTextOf(app().coreStatus));
  deps_.crash->logImportant(QStringLiteral("Core crashed"),
                            {{QStringLiteral("message"), shell::SensitiveValue(signal.message).toString()}});
  deps_.crash->recordError(QStringLiteral("Core crash: ") + signal.message,
                           QStringLiteral("CoreRecoveryUseCase.recover"));
  // The crash's own message goes into the result, and the last argument sets this failure apart
  // from a recovery that was tried and failed.
  return makeResult(CoreRecoveryStatus::failed, signal.message, std::nullopt, true);
}

QCoro::Task<CoreRecoveryResultPtr> CoreRecoveryUseCase::recoverConnectedLoss(CoreLossSignal signal) {
  const auto self = lifetime_.token();
  // Read before onCoreLost(), which stops the phase; read later, a running VPN would look stopped
  // and would not be restored.
  const VpnPhase phase = app().vpnPhase;
  const bool restore = isActivePhase(phase);
  deps_.crash->logImportant(QStringLiteral("Core disconnected"),
                            {{QStringLiteral("message"), shell::SensitiveValue(signal.message).toString()},
                             {QStringLiteral("trigger"), nameOf(signal.trigger)},
                             {QStringLiteral("restoreVpn"), boolText(restore)},
                             {QStringLiteral("snapshotVpnPhase"), nameOf(signal.snapshot.vpnPhase)},
                             {QStringLiteral("currentVpnPhase"), nameOf(phase)}});
  auto runtime = container_.readNotifier(state::runtimeAppStateProvider);
  runtime->setCoreStatus(CoreStatus::disconnected);
  deps_.vpn->onCoreLost();
  // Must follow onCoreLost(), which would overwrite it. It also keeps the phase active for
  // vpnStillActive(), which otherwise would turn the restore off.
  if (restore) runtime->setVpnPhase(VpnPhase::starting);

  // Being set is what marks a failure, even with an empty text; each later step runs only while
  // this is unset.
  std::optional<QString> failure;
  {
    auto reconnecting = reconnectStep();
    const RecoveryStepResult step = co_await std::move(reconnecting);
    // The use case is gone, so there is no abort() here. failedResult() is static and `signal`
    // lives in this frame, so the result can still be built.
    if (!self) co_return failedResult(signal, step.message.value_or(QString()));
    if (!step.isOk()) failure = step.message.value_or(QString());
  }
  // A logged-out user gets no configuration applied. That ends in failure if a VPN was to be
  // restored, otherwise the reconnected core alone counts as recovered.
  if (!failure && !deps_.auth->isLoggedIn()) {
    if (restore) {
      warn(QStringLiteral("Core recovery cannot restore VPN because user is not logged in"));
      auto aborting = abort(restore);
      co_await std::move(aborting);
      co_return failedResult(signal, QStringLiteral("恢复 VPN 失败：用户未登录。"));
    }
    deps_.crash->logImportant(QStringLiteral("Core recovered"),
                              {{QStringLiteral("message"), shell::SensitiveValue(signal.message).toString()},
                               {QStringLiteral("config"), QStringLiteral("skipped because user is not logged in")}});
    co_return makeResult(CoreRecoveryStatus::recovered, recoveryUserMessage(), std::nullopt, false);
  }
  if (!failure) {
    auto applying = applyConfigStep(restore);
    const RecoveryStepResult step = co_await std::move(applying);
    if (!self) co_return failedResult(signal, step.message.value_or(QString()));
    if (!step.isOk()) failure = step.message.value_or(QString());
  }
  if (!failure) {
    // Runs without a VPN to restore too; its guards then pass and the controller is called with
    // restore false.
    auto restoring = restoreVpnStep(restore);
    const RecoveryStepResult step = co_await std::move(restoring);
    if (!self) co_return failedResult(signal, step.message.value_or(QString()));
    if (!step.isOk()) failure = step.message.value_or(QString());
  }
  if (failure) {
    auto aborting = abort(restore);
    co_await std::move(aborting);
    co_return failedResult(signal, *failure);
  }
  deps_.crash->logImportant(QStringLiteral("Core recovered"),
                            {{QStringLiteral("message"), shell::SensitiveValue(signal.message).toString()},
                             {QStringLiteral("restoreVpn"), boolText(restore && isActivePhase(app().vpnPhase))},
                             {QStringLiteral("requestedRestoreVpn"), boolText(restore)},
                             {QStringLiteral("restoreVpnBeforeConfig"), boolText(false)}});
  co_return makeResult(CoreRecoveryStatus::recovered, recoveryUserMessage(), std::nullopt, false);
}

CoreRecoveryResultPtr CoreRecoveryUseCase::failedResult(const CoreLossSignal& signal, const QString& reason) {
  // The user's message is the general one; the cause and the reason go into the detail.
  return makeResult(CoreRecoveryStatus::failed, recoveryUserMessage(),
                    buildRecoveryFailureDetail(signal.message, reason), false);
}

QCoro::Task<RecoveryStepResult> CoreRecoveryUseCase::reconnectStep() {
  const auto self = lifetime_.token();
  try {
    auto reconnecting = deps_.core->silentReconnect();
    const state::SilentReconnectOutcome outcome = co_await std::move(reconnecting);
    // Any other outcome is a failed step, even though nothing was thrown.
    if (outcome == state::SilentReconnectOutcome::recovered) co_return RecoveryStepResult::ok();
    co_return RecoveryStepResult::failed(QStringLiteral("重新拉起核心失败：核心生命周期服务未返回成功。"));
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    warn(QStringLiteral("Core recovery failed while reconnecting: ") + shell::describeErrorForLog(error));
    // Sets the status again, since the reconnect may have changed it before it threw.
    if (self) container_.readNotifier(state::runtimeAppStateProvider)->setCoreStatus(CoreStatus::disconnected);
    co_return RecoveryStepResult::failed(QStringLiteral("重新拉起核心异常：") + shell::describeErrorForLog(error));
  }
}

QCoro::Task<RecoveryStepResult> CoreRecoveryUseCase::applyConfigStep(bool restore) {
  // Nothing after the wait reads a member, so this step needs no lifetime token.
  try {
    auto applying = deps_.configApply->applyConfig({.keepPorts = restore, .silence = true});
    const bool applied = co_await std::move(applying);
    if (applied) co_return RecoveryStepResult::ok();
    warn(QStringLiteral("Core recovery failed: config was not applied"));
    co_return RecoveryStepResult::failed(QStringLiteral("应用订阅配置失败：配置没有成功写入核心。"));
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    warn(QStringLiteral("Core recovery failed while applying config: ") + shell::describeErrorForLog(error));
    co_return RecoveryStepResult::failed(describeApplyFailure(error));
  }
}

QCoro::Task<RecoveryStepResult> CoreRecoveryUseCase::restoreVpnStep(bool restore) {
  // Checked again although the run began with a check: login, disconnect and core status may all
  // have changed during the earlier waits.
  const RecoveryStepResult guards = checkRestoreGuards(restore);
  if (!guards.isOk()) co_return guards;
  const bool active = vpnStillActive(restore);
  try {
    // `active` may be false although `restore` is true. The controller is still called, and its
    // answer decides the step.
    auto restoring = deps_.vpn->recoverVpnAfterReconnect(false, active);
    const bool restored = co_await std::move(restoring);
    if (restored) co_return RecoveryStepResult::ok();
    co_return RecoveryStepResult::failed(QStringLiteral("恢复 VPN 失败：VPN 运行状态没有恢复成功。"));
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    warn(QStringLiteral("Core recovery failed while restoring VPN: ") + shell::describeErrorForLog(error));
    co_return RecoveryStepResult::failed(QStringLiteral("恢复 VPN 异常：") + shell::describeErrorForLog(error));
  }
}

RecoveryStepResult CoreRecoveryUseCase::checkRestoreGuards(bool restore) {
  // Without a VPN to restore the checks do not apply, so a disconnect or a changed core status
  // does not fail the recovery.
  if (!restore) return RecoveryStepResult::ok();
  if (!deps_.auth->isLoggedIn()) {
    warn(QStringLiteral("Core recovery skipped VPN restore because user is not logged in"));
    return RecoveryStepResult::failed(QStringLiteral("恢复 VPN 失败：用户未登录。"));
  }
  const state::AppState current = app();
  if (current.isUserDisconnected) {
    warn(QStringLiteral("Core recovery skipped VPN restore because user disconnected"));
    return RecoveryStepResult::failed(QStringLiteral("恢复 VPN 失败：用户已手动断开连接。"));
  }
  if (current.coreStatus == CoreStatus::connected) return RecoveryStepResult::ok();
  const QString status = enumTextOf(current.coreStatus);
  warn(QStringLiteral("Core recovery skipped VPN restore because core status changed: ") + status);
  return RecoveryStepResult::failed(QStringLiteral("恢复 VPN 失败：核心状态变为 ") + status + QStringLiteral("。"));
}

// A phase that became inactive meanwhile is not a failure; it only lowers the request, so the
// recovery can still succeed without the VPN.
bool CoreRecoveryUseCase::vpnStillActive(bool restore) {
  if (!restore) return false;
  const VpnPhase phase = app().vpnPhase;
  if (isActivePhase(phase)) return true;
  info(QStringLiteral("Core recovery skipped VPN restore because vpn phase changed: ") + enumTextOf(phase));
  return false;
}

QCoro::Task<> CoreRecoveryUseCase::abort(bool restore) {
  auto runtime = container_.readNotifier(state::runtimeAppStateProvider);
  // The state is settled before the shutdown is awaited, so watchers see the loss at once and no
  // member is needed after the wait.
  runtime->setCoreStatus(CoreStatus::disconnected);
  // Only a recovery that had put the phase to starting takes it back, along with the start time.
  if (restore) {
    runtime->setVpnPhase(VpnPhase::stopped);
    runtime->setStartMs(std::nullopt);
  }
  try {
    auto stopping = deps_.core->shutdown();
    co_await std::move(stopping);
  } catch (...) {
    // Logged and swallowed, so that the caller still reports the step that failed and not this
    // follow-up error.
    warn(QStringLiteral("Core recovery shutdown failed: ") + shell::describeErrorForLog(std::current_exception()));
  }
}

}  // namespace qirvo::core
