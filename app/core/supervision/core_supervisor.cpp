/*
 * Crash events and failed periodic probes meet in handleLoss, which awaits recovery and turns a
 * failed result into an alert. An alert passes through a post-frame callback to
 * presentCoreErrorDialog, which shows it, drops it or parks it in pendingAlert_ until the
 * application resumes. probeEpoch_ links the paths: a shutdown or a loss being handled raises it,
 * and a probe begun under an older value is ignored. Work that comes back to this object later
 * holds a token from lifetime_ and tests it before touching members, since the supervisor may have
 * been destroyed meanwhile.
 */
#include "app/core/supervision/core_supervisor.h"

#include "app/config/apply/config_apply_service.h"
#include "app/config/apply/core_config_applier.h"
#include "app/core/providers/core_params_providers.h"
#include "app/core/providers/core_setup_state.h"
#include "app/core/recovery/core_liveness_query.h"
#include "app/core/recovery/core_recovery_use_case.h"
#include "app/core/supervision/core_error_dialogs.h"
#include "app/core/supervision/core_health_monitor.h"
#include "app/l10n/messages.h"
#include "app/network/conflict/network_conflict_notice.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/timers/frame_scheduler.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/actions/async_guard.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::core {

namespace {

const QString kTag = QStringLiteral("CORE");

void info(const QString& text) { shell::appLogger().tagInfo(kTag, text); }
void warn(const QString& text) { shell::appLogger().tagWarn(kTag, text); }

}  // namespace

CoreSupervisor::CoreSupervisor(state::ProviderContainer& container, Dependencies deps)
    : container_(container),
      deps_(std::move(deps)),
      logStream_(*deps_.crash, *deps_.timers, deps_.conflictReporter, this) {
  // Runs in the body, when all members exist, because start registers this object with others and
  // takes a token from lifetime_, the last member declared.
  start();
}

CoreSupervisor::~CoreSupervisor() {
  // Dispose comes first, so the observers and subscriptions are gone before the tokens end. After
  // that, callbacks still waiting find an empty token and return.
  dispose();
  lifetime_.end();
}

void CoreSupervisor::start() {
  navigator_ = container_.read(ui::uiContextProvider).navigator;
  // Set by hand here, since the subscription further down serves later changes of the level.
  logStream_.setThreshold(container_.read(state::appSettingProvider).coreLogLevel);
  if (deps_.lifecycle) deps_.lifecycle->addObserver(this);
  if (deps_.dispatcher) deps_.dispatcher->addListener(this);

  needSetupSub_ = container_.listen(state::needSetupProvider, [this](const config::Dns* previous, const config::Dns& next) {
    // An equal value is not a change and must not start a run; a null previous value counts as a
    // change.
    if (disposed_ || (previous && *previous == next) || !deps_.applyService) return;
    auto handler = std::make_shared<config::NeedSetupHandler>(
        config::NeedSetupHandler::forContainer(container_, deps_.applyService));
    async::spawnGuarded(
        [handler]() -> QCoro::Task<> {
          auto handling = handler->handle();
          co_await std::move(handling);
        },
        "NeedSetupHandler.handle");
  });
  updateParamsSub_ = container_.listen(updateParamsProvider, [this](const UpdateParams* previous, const UpdateParams& next) {
    if (previous && *previous == next) return;
    onUpdateParamsChanged();
  });
  logLevelSub_ = container_.listen(
      state::appSettingProvider.select([](const state::AppSettingProps& a) { return a.coreLogLevel; }),
      [this](const LogLevel*, const LogLevel& level) { logStream_.setThreshold(level); });
  shutdownEpochSub_ = container_.listen(coreShutdownEpochProvider, [this](const std::int64_t* previous, const std::int64_t& next) {
    if (previous && *previous == next) return;
    onShutdownEpochChanged(next);
  });
  startHealthTimer();
}

void CoreSupervisor::onUpdateParamsChanged() {
  if (!deps_.debouncer) return;
  // The debounced call may run after the supervisor is gone, so it carries a token instead of
  // this.
  const auto self = lifetime_.token();
  deps_.debouncer->run(
      shell::FunctionTag::updateRuntimeConfig,
      [self]() -> QCoro::Task<> {
        // The token must be tested before the members behind it are read.
        if (!self || self->disposed_ || !self->deps_.applier) co_return;
        config::CoreConfigApplier* applier = self->deps_.applier;
        auto action = [applier]() -> QCoro::Task<void> {
          auto applying = applier->applyUpdateParams();
          co_await std::move(applying);
        };
        // Without a guard the settings are applied directly, with no loading option; an exception
        // then goes straight to the debouncer's caller of this task.
        if (!self->deps_.guard) {
          auto applying = action();
          co_await std::move(applying);
          co_return;
        }
        std::shared_ptr<ui::AsyncActionRunner> runner = self->deps_.guard;
        ui::GuardOptions options;
        options.loading = true;
        auto guarded = ui::guardAsync(runner, action, options);
        co_await std::move(guarded);
      },
      true);
}

void CoreSupervisor::onShutdownEpochChanged(std::int64_t epoch) {
  // A probe in flight during an intended shutdown will find the core unreachable. If it began at
  // epoch 3 and this makes it 4, onHealthTick sees the mismatch and reports no loss.
  ++probeEpoch_;
  info(QStringLiteral("Core health probe invalidated by intentional shutdown epoch=") + QString::number(epoch));
}

void CoreSupervisor::startHealthTimer() {
  healthTimer_.reset();
  const auto self = lifetime_.token();
  healthTimer_ = deps_.timers->repeating(kHealthInterval, [self] {
    if (!self) return;
    async::spawnGuarded(self->onHealthTick(), "CoreSupervisor.onHealthTick");
  });
}

void CoreSupervisor::dispose() {
  if (disposed_) return;
  // Set before the teardown, so a callback arriving during it already sees a disposed supervisor,
  // and a second call, such as the destructor's, returns at once.
  disposed_ = true;
  if (deps_.lifecycle) deps_.lifecycle->removeObserver(this);
  if (deps_.dispatcher) deps_.dispatcher->removeListener(this);
  logStream_.dispose();
  healthTimer_.reset();
  needSetupSub_.close();
  updateParamsSub_.close();
  logLevelSub_.close();
  shutdownEpochSub_.close();
  if (deps_.debouncer) {
    // Pending runs under these tags are dropped, also those for delays and groups, which are not
    // scheduled in this class's own code.
    for (const shell::FunctionTag tag :
         {shell::FunctionTag::updateRuntimeConfig, shell::FunctionTag::updateDelay, shell::FunctionTag::updateGroups})
      deps_.debouncer->cancel(tag);
  }
}

void CoreSupervisor::onLogEntry(const CoreLogEntry& entry) { logStream_.handle(entry); }

CoreClient& CoreSupervisor::coreClient() { return *deps_.client; }

QCoro::Task<> CoreSupervisor::updateGroups() {
  if (!deps_.updateGroups) co_return;
  // The copy lives in the coroutine's frame, so the function stays valid through the wait even if
  // the supervisor and its deps_ are destroyed.
  std::function<QCoro::Task<>()> refresh = deps_.updateGroups;
  auto refreshing = refresh();
  co_await std::move(refreshing);
}

void CoreSupervisor::onCrash(const QString& message) {
  if (disposed_) return;
  // Taken before recovery starts, so the signal describes the state at the moment of the crash.
  const CoreRuntimeSnapshot snapshot = deps_.health->snapshot();
  info(QStringLiteral("onCrash called: message=\"") + shell::SensitiveValue(message).toString() +
       QStringLiteral("\", snapshot=") + snapshot.toMapText());
  CoreLossSignal signal{CoreLossTrigger::crashEvent, message, snapshot, nullptr, std::nullopt, {}};
  async::spawnGuarded(handleLoss(std::move(signal)), "CoreSupervisor.handleLoss");
}

QCoro::Task<> CoreSupervisor::onHealthTick() {
  // A tick is skipped, not queued, while an earlier one runs. That includes the recovery an
  // earlier tick started, since probing_ stays set until handleLoss is done.
  if (disposed_ || probing_) co_return;
  const auto self = lifetime_.token();
  probing_ = true;
  const std::int64_t epoch = probeEpoch_;
  try {
    // Called only for its throw: while there is no system yet, the tick ends here and the core is
    // not asked.
    if (deps_.system) (void)deps_.system();
    auto probing = deps_.health->probe();
    const CoreLivenessResult result = co_await std::move(probing);
    // The token comes first because the other tests read members. The epoch then rules out a
    // shutdown or another loss during the wait, and confirmLoss a state that changed in the
    // meantime.
    if (self && !disposed_ && result.status == CoreLivenessStatus::unreachable && probeEpoch_ == epoch &&
        confirmLoss()) {
      CoreLossSignal signal{CoreLossTrigger::periodicProbe, result.message, result.snapshot,
                            result.error,                   result.errorText, result.stackTrace};
      auto handling = handleLoss(std::move(signal));
      co_await std::move(handling);
    }
  } catch (...) {
    // Without this reset one failed tick would block the later ones. The exception goes on to
    // spawnGuarded.
    if (self) self->probing_ = false;
    throw;
  }
  if (self) self->probing_ = false;
}

bool CoreSupervisor::confirmLoss() {
  const CoreRuntimeSnapshot snapshot = deps_.health->snapshot();
  // The probe's own snapshot predates the wait. If the core is no longer meant to be up, its
  // silence is expected and not a loss.
  if (snapshot.coreLooksHealthy()) return true;
  info(QStringLiteral("Core health probe ignored because current state changed: ") + snapshot.toMapText());
  return false;
}

QCoro::Task<> CoreSupervisor::handleLoss(CoreLossSignal signal) {
  const auto self = lifetime_.token();
  // A probe running now must not report the same loss again.
  ++probeEpoch_;
  CoreLossRecovery* recovery = deps_.recovery;
  auto recovering = recovery->recover(std::move(signal));
  const CoreRecoveryResultPtr result = co_await std::move(recovering);
  // Recovery can outlast the supervisor, so its result is dropped when nobody is left to show it.
  if (!self || self->disposed_) co_return;
  self->onCoreRecoveryResult(result);
}

void CoreSupervisor::onCoreRecoveryResult(const CoreRecoveryResultPtr& result) {
  // Compares pointers, not contents: losses answered with the same result object raise one alert,
  // while a new object with equal text raises another.
  if (!result || result == lastRecoveryResult_) return;
  lastRecoveryResult_ = result;
  if (result->status != CoreRecoveryStatus::failed) return;
  std::shared_ptr<const network::NetworkConflictNotice> notice;
  // Conflict reporting is asked only for a crash flagged nonConnectedCrash; otherwise the notice
  // stays null and the dialog gets no hint.
  if (result->nonConnectedCrash && deps_.conflictReporter)
    notice = deps_.conflictReporter->reportCoreLogLine(result->message);
  queueAlert(AlertRequest{result->message, result->detail, false, std::move(notice), true});
}

void CoreSupervisor::queueAlert(const AlertRequest& alert) { showAlertAfterFrame(alert); }

void CoreSupervisor::showAlertAfterFrame(AlertRequest alert) {
  const auto self = lifetime_.token();
  deps_.frames->addPostFrameCallback([self, alert] {
    // The supervisor may be gone by the end of the frame.
    if (!self) return;
    async::spawnGuarded(self->presentCoreErrorDialog(alert), "CoreSupervisor.presentCoreErrorDialog");
  });
}

void CoreSupervisor::onAppLifecycleChanged(AppLifecycleState state) {
  if (state == AppLifecycleState::resumed) onResumed();
}

void CoreSupervisor::onResumed() {
  if (!pendingAlert_) return;
  AlertRequest alert = std::move(*pendingAlert_);
  // Emptied before the alert is shown again, because presenting may park it anew, and a later
  // resume must not show it twice.
  pendingAlert_.reset();
  showAlertAfterFrame(std::move(alert));
}

QCoro::Task<> CoreSupervisor::presentCoreErrorDialog(AlertRequest alert) {
  if (disposed_) co_return;
  const auto self = lifetime_.token();
  const std::optional<AppLifecycleState> lifecycle = deps_.lifecycle ? deps_.lifecycle->state() : std::nullopt;
  // An unknown state compares unequal to resumed, so it defers the alert as the background does.
  // There is one slot: a newer alert replaces the one waiting.
  if (lifecycle != AppLifecycleState::resumed) {
    pendingAlert_ = alert;
    warn(QStringLiteral("Core error dialog deferred because app is not resumed."));
    co_return;
  }
  // Done before the context is looked up, since the wait can take up to a second and a context
  // fetched earlier could be stale by then.
  auto rechecking = recheckDeferredDialog(alert);
  const bool coreIsFine = co_await std::move(rechecking);
  if (!self || coreIsFine || self->disposed_) co_return;
  std::shared_ptr<ui::ViewContext> context = dialogContext();
  if (!context) {
    // Parked, not lost: the next change to resumed tries again from the start, recheck included.
    pendingAlert_ = alert;
    warn(QStringLiteral("Unable to present dialog because no navigator context is available."));
    co_return;
  }
  if (!context->mounted()) {
    pendingAlert_ = alert;
    co_return;
  }
  CoreErrorDialogs* dialogs = deps_.dialogs;
  if (!alert.portConflict) {
    std::optional<QString> hint;
    if (alert.conflictNotice) hint = l10n::Messages().networkConflictErrorHint(alert.conflictNotice->detailsText());
    auto showing = dialogs->showCoreErrorDialog(context, alert.detail.value_or(QString()), alert.message, hint);
    co_await std::move(showing);
  } else {
    auto showing = dialogs->showPortInUseDialog(context, alert.message);
    co_await std::move(showing);
  }
}

QCoro::Task<bool> CoreSupervisor::recheckDeferredDialog(AlertRequest alert) {
  // False means the alert should be shown. A snapshot that already looks unhealthy confirms the
  // error, so the core is not asked.
  if (!alert.recheckBeforeShow || !deps_.health->snapshot().coreLooksHealthy()) co_return false;
  std::optional<bool> answer;
  try {
    if (deps_.system) (void)deps_.system();
    CoreLivenessQuery* liveness = deps_.liveness;
    auto asking = liveness->getIsInitWithin(kDeferredRecheck);
    answer = co_await std::move(asking);
  } catch (...) {
    warn(QStringLiteral("Deferred core error dialog recheck failed: ") +
         shell::describeErrorForLog(std::current_exception()));
    // A failed recheck proves nothing about the core, so the alert is kept.
    co_return false;
  }
  // Only a clear true drops the alert; false and no answer within the limit both let it through.
  if (answer != true) co_return false;
  info(QStringLiteral("Dropped stale deferred core error dialog because core responded: initialized=true"));
  co_return true;
}

std::shared_ptr<ui::ViewContext> CoreSupervisor::dialogContext() const {
  // Asked afresh each time, as the navigator may gain or lose its context; ownContext steps in
  // when it has none, and may itself be null.
  std::shared_ptr<ui::ViewContext> context = navigator_ ? navigator_->context() : nullptr;
  return context ? context : deps_.ownContext;
}

}  // namespace qirvo::core
