/*
 * Carries the VPN phase from starting to running, or back to stopped. A start opens the core
 * listener, then asks the platform service if there is one, and polls its snapshots when the
 * service has merely accepted the request. Starts that fail on a reported status go through
 * abortStart, which closes the listener and resets the phase; a stop closes the listener first and
 * the service second. Nothing here keeps a start and a stop apart, so callers must run handleStart
 * and handleStop one at a time, as VpnController does through its guard.
 */
#include "app/core/vpn/vpn_lifecycle.h"

#include "app/core/vpn/vpn_core.h"
#include "app/core/vpn/vpn_text.h"
#include "app/platform/messenger.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/clock.h"
#include "app/state/async/timer_factory.h"
#include "app/state/async/with_timeout.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::core {

using state::CoreStatus;
using state::runtimeAppStateProvider;

namespace {

const QString kTag = QStringLiteral("VPN");

void info(const QString& message) { shell::AppLogger::logInfo(kTag, message); }
void warn(const QString& message) { shell::AppLogger::logWarning(kTag, message); }

}  // namespace

VpnLifecycle::VpnLifecycle(state::ProviderContainer& container, VpnCore& core, async::TimerFactory& timers,
                           bool enabled, bool serviceMode, std::function<shell::System()> system, Limits limits)
    : container_(container), core_(core), timers_(timers), enabled_(enabled), serviceMode_(serviceMode),
      system_(std::move(system)), limits_(limits) {}

// Ends the tokens held by suspended coroutines, which then return or rethrow without touching
// members.
VpnLifecycle::~VpnLifecycle() { lifetime_.end(); }

state::RuntimeAppState& VpnLifecycle::runtime() const { return *container_.readNotifier(runtimeAppStateProvider); }

// Monotonic time, so a change of the system clock does not distort later comparisons with it.
void VpnLifecycle::markStartAttempt(const shell::System&) { lastStartAttempt_ = timers_.clock().monotonicNow(); }

void VpnLifecycle::markStopped() {
  // Must be cleared: handleStart reuses a start time it finds, so a leftover one would count for
  // the next session.
  runtime().setStartMs(std::nullopt);
  runtime().setVpnPhase(VpnPhase::stopped);
}

bool VpnLifecycle::isRunningAndConnected() const {
  const state::AppState& s = container_.read(runtimeAppStateProvider);
  return s.vpnPhase == VpnPhase::running && s.coreStatus == CoreStatus::connected;
}

void VpnLifecycle::reachRunning(std::int64_t startMs, const shell::System& system) {
  // The start time is set before the phase, so that an observer reacting to running already finds
  // it.
  runtime().setStartMs(startMs);
  runtime().setVpnPhase(VpnPhase::running);
  markStartAttempt(system);
  afterStart(system);
}

QCoro::Task<VpnStartResult> VpnLifecycle::abortStart(VpnStartResult result) {
  const auto self = lifetime_.token();
  // The listener is closed before the phase reads stopped, so a new start is not let in while it
  // is still closing. The platform service is not stopped here; a caller that needs that does it
  // first.
  co_await core_.stopListener();
  if (self) markStopped();
  co_return result;
}

QCoro::Task<VpnStartResult> VpnLifecycle::handleStart() {
  const auto self = lifetime_.token();
  // Returns before the phase is touched, so a disabled lifecycle leaves the state as it was.
  if (!enabled_) {
    warn(QStringLiteral("Skip handleStart: lifecycle disabled by health check"));
    co_return VpnStartResult::error;
  }
  info(QStringLiteral("handleStart requested | service=") + boolText(serviceMode_));
  if (serviceMode_) info(QStringLiteral("Service mode start requested; UI prompts will be skipped"));
  shell::System system = system_ ? system_() : shell::System{};
  std::exception_ptr channelError;
  bool saveDenied = false;
  try {
    runtime().setVpnPhase(VpnPhase::starting);
    const std::optional<std::int64_t> present = container_.read(runtimeAppStateProvider).startMs;
    // A start time already present is kept. With 5000 stored and the clock at 9000 the session
    // counts from 5000; with none stored it counts from 9000.
    const std::int64_t startMs = present ? *present : timers_.clock().currentMSecsSinceEpoch();
    // Awaited inside the try, so that a channel exception from a later step is caught here too and
    // not only one thrown before the first suspension.
    co_return co_await startSteps(startMs, system);
  } catch (const platform::ChannelException& e) {
    if (!self) throw;
    // Stored because co_await is not allowed in a catch handler; the cleanup therefore follows
    // after it.
    channelError = std::current_exception();
    // Both conditions must hold: a SAVE_ERROR with another message is rethrown after the cleanup.
    saveDenied = e.error().code == QLatin1String("SAVE_ERROR") &&
                 e.error().message.contains(QLatin1String("permission denied"));
  }
  // A host channel failed: stop what was started; only a refused save of the
  // VPN configuration is an answer, any other channel error goes to the caller.
  const VpnStartResult result = co_await abortStart(VpnStartResult::permissionDenied);
  if (!saveDenied) std::rethrow_exception(channelError);
  co_return result;
}

QCoro::Task<VpnStartResult> VpnLifecycle::startSteps(std::int64_t startMs, shell::System system) {
  const auto self = lifetime_.token();
  beforeStart(system);
  const bool ok = co_await core_.startListener();
  // The error only ends the coroutine; with the object gone, neither the phase nor the listener is
  // touched.
  if (!self) co_return VpnStartResult::error;
  info(QStringLiteral("startListener result=") + boolText(ok));
  if (!ok) {
    warn(QStringLiteral("Aborting start: startListener reported failure"));
    co_return co_await abortStart(VpnStartResult::error);
  }
  std::shared_ptr<PlatformVpnService> service = container_.read(platformVpnServiceProvider);
  const auto began = timers_.clock().monotonicNow();
  info(QStringLiteral("platform service start begin phase=") + enumQText(container_.read(runtimeAppStateProvider).vpnPhase));
  std::optional<ServiceStartResult> result;
  // Without a service the result stays empty, the whole status block is skipped and an open
  // listener alone counts as running.
  if (service) result = co_await service->start();
  if (!self) co_return VpnStartResult::error;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(timers_.clock().monotonicNow() - began);
  info(QStringLiteral("platform service start result=") + (result ? recordQText(*result) : QStringLiteral("null")) +
       QStringLiteral(" elapsed=") + durationText(elapsed));
  if (result) {
    // Failures are sorted out first: permissionDenied aborts with the same result, whereas
    // cancelled aborts with the general error.
    if (auto mapped = startResultOfStatus(result->status)) {
      warn(QStringLiteral("Aborting start: ") + QString::fromUtf8(abortReasonOfStatus(result->status)) +
           QStringLiteral(" status=") + enumQText(result->status) + QStringLiteral(" message=") +
           QString::fromStdString(result->message.value_or("")));
      co_return co_await abortStart(*mapped);
    }
    // Accepted only means that the request was taken, so the phase stays at starting until a
    // snapshot confirms the run.
    if (result->status == ServiceStartStatus::accepted) {
      info(QStringLiteral("Platform service accepted start request; waiting for snapshot"));
      co_return co_await waitForPlatformRunning(startMs, system);
    }
    // Catches a status that is neither mapped to a failure nor accepted or started, so that a new
    // enumerator does not pass as running.
    if (result->status != ServiceStartStatus::started) {
      warn(QStringLiteral("Aborting start: platform service start reported failure"));
      co_return co_await abortStart(VpnStartResult::error);
    }
  }
  reachRunning(startMs, system);
  co_return VpnStartResult::success;
}

QCoro::Task<VpnStartResult> VpnLifecycle::waitForPlatformRunning(std::int64_t startMs, shell::System system) {
  const auto self = lifetime_.token();
  std::shared_ptr<PlatformVpnService> service = container_.read(platformVpnServiceProvider);
  const async::Clock& clock = timers_.clock();
  const auto began = clock.monotonicNow();
  // Checked only before a poll, while a single snapshot may take the full time-out as well. With a
  // limit of 8 s, a snapshot requested after 7 s can last until 15 s.
  const auto deadline = began + limits_.snapshotTimeout;
  int polls = 0;
  while (service && clock.monotonicNow() < deadline) {
    std::optional<PlatformVpnSnapshot> snapshot;
    try {
      // A poll that throws or times out leaves the snapshot empty; it is logged and the loop tries
      // again after the pause.
      snapshot = co_await async::withTimeout(timers_, service->snapshot(), limits_.snapshotTimeout);
    } catch (...) {
      if (!self) co_return VpnStartResult::error;
      warn(QStringLiteral("Android start snapshot failed: ") + shell::describeErrorForLog(std::current_exception()));
    }
    if (!self) co_return VpnStartResult::error;
    ++polls;
    if (snapshot) {
      // The phase alone is not enough: running with startedAtMs 0 and no started status is polled
      // again. A start time above 0 or the status started confirms it.
      if (snapshot->phase == VpnPhase::running &&
          (snapshot->startedAtMs > 0 || snapshot->status == ServiceStartStatus::started)) {
        // The platform's own start time is preferred; 0 means that it gave none, and the time
        // chosen in handleStart is used.
        reachRunning(snapshot->startedAtMs != 0 ? snapshot->startedAtMs : startMs, system);
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock.monotonicNow() - began);
        info(QStringLiteral("Android platform service reached running after ") + durationText(elapsed) +
             QStringLiteral(" polls=") + QString::number(polls));
        co_return VpnStartResult::success;
      }
      const std::optional<VpnStartResult> mapped =
          snapshot->status ? startResultOfStatus(*snapshot->status) : std::nullopt;
      // A failure status ends the wait even if the phase still reads starting, and stopped ends it
      // even without a status, then with the general error. A snapshot in another phase without a
      // failure goes on to the next poll.
      if (mapped || snapshot->phase == VpnPhase::stopped) {
        const QString reason = mapped ? QString::fromUtf8(abortReasonOfStatus(*snapshot->status))
                                      : QStringLiteral("Android platform service finished without running");
        warn(QStringLiteral("Aborting start: ") + reason + QStringLiteral(" status=") +
             (snapshot->status ? enumQText(*snapshot->status) : QStringLiteral("null")) + QStringLiteral(" phase=") +
             enumQText(snapshot->phase) + QStringLiteral(" error=") +
             QString::fromStdString(snapshot->error.value_or("")));
        co_return co_await abortStart(mapped.value_or(VpnStartResult::error));
      }
    }
    co_await async::sleepFor(timers_, limits_.pollInterval);
    if (!self) co_return VpnStartResult::error;
  }
  warn(QStringLiteral("Aborting start: Android platform service did not reach running within ") +
       durationText(std::chrono::duration_cast<std::chrono::microseconds>(limits_.snapshotTimeout)));
  // The service took the request and may still come up later, so it is told to stop; abortStart
  // alone would only close the listener.
  if (service) co_await service->stop();
  if (!self) co_return VpnStartResult::error;
  co_return co_await abortStart(VpnStartResult::error);
}

QCoro::Task<> VpnLifecycle::handleStop() {
  const auto self = lifetime_.token();
  if (!enabled_) {
    warn(QStringLiteral("Skip handleStop: lifecycle disabled by health check"));
    co_return;
  }
  info(QStringLiteral("handleStop requested | service=") + boolText(serviceMode_));
  if (serviceMode_) info(QStringLiteral("Service mode stop requested; UI prompts will be skipped"));
  // Shown before the first wait, so that a start requested meanwhile sees a phase other than
  // stopped and is turned away.
  runtime().setVpnPhase(VpnPhase::stopping);
  runtime().setStartMs(std::nullopt);
  try {
    co_await core_.stopListener();
  } catch (...) {
    // A listener that fails to stop does not end the sequence, because the platform service must
    // still be told to stop.
    if (!self) co_return;
    warn(QStringLiteral("stopListener failed during stop: ") + shell::describeErrorForLog(std::current_exception()));
  }
  if (!self) co_return;
  std::shared_ptr<PlatformVpnService> service = container_.read(platformVpnServiceProvider);
  std::optional<bool> stopped;
  if (service) stopped = co_await service->stop();
  if (!self) co_return;
  // The answer is only logged: false or none also leads to the phase stopped.
  info(QStringLiteral("platform service stop result=") + (stopped ? boolText(*stopped) : QStringLiteral("null")));
  runtime().setVpnPhase(VpnPhase::stopped);
  afterStop();
}

}  // namespace qirvo::core
