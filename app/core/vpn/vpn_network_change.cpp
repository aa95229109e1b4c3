// The listener restart after a network change: NetworkChangeRestart decides
// and debounces, VpnLifecycle stops and starts the core's inbound listeners.
#include "app/core/vpn/vpn_network_change.h"

#include <algorithm>

#include "app/core/vpn/vpn_core.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/core/vpn/vpn_operation_guard.h"
#include "app/core/vpn/vpn_run_state.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/call_soon.h"
#include "app/state/async/clock.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::core {

using network::ConnectionKind;
using state::CoreStatus;
using state::VpnPhase;

namespace {

// Counted from the latest usable change: changes at 0 s and 1.5 s give one restart at 3.5 s.
constexpr std::chrono::milliseconds kRestartDebounce{2000};
// Written in microseconds, 30 s in all. It is measured from the last start attempt and from the
// last restart, and either one alone is enough to hold a new restart back.
constexpr std::chrono::microseconds kRestartQuietPeriod{30'000'000};
// Wait between stopping the listeners and starting them again; the runtime state is read again
// after it.
constexpr std::chrono::milliseconds kListenerPause{300};

QString resultText(const std::optional<bool>& r) {
  return r ? (*r ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

// On the monotonic clock, so a wall clock set back never blocks a restart; a
// time ahead of now counts as recent.
bool recent(const std::optional<std::chrono::steady_clock::time_point>& at, std::chrono::steady_clock::time_point now) {
  // No time at all counts as not recent. The limit itself is outside the period: after a start at
  // 100 s, a change at 129 s is held back and one at 130 s passes.
  return at && now - *at < kRestartQuietPeriod;
}

}  // namespace

NetworkChangeRestart::NetworkChangeRestart(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(deps) {}

// Ends the tokens first, so a timer callback or a coroutine that wakes up later sees that the
// object is gone before it touches a member.
NetworkChangeRestart::~NetworkChangeRestart() { lifetime_.end(); }

state::RuntimeAppState& NetworkChangeRestart::runtime() const {
  return *container_.readNotifier(state::runtimeAppStateProvider);
}

void NetworkChangeRestart::onConnectivityChanged(const network::ConnectionKinds& kinds) {
  const state::AppState s = container_.read(state::runtimeAppStateProvider);
  // Without a running VPN on a connected core there is no listener to restart, so a restart
  // scheduled earlier is dropped too.
  if (container_.read(state::vpnPhaseProvider) != VpnPhase::running || s.coreStatus != CoreStatus::connected) {
    restartDebounceTimer_.reset();
    return;
  }
  // One real network is enough: vpn together with another kind is usable, while none and vpn,
  // alone or together, are not.
  const bool usable = std::any_of(kinds.begin(), kinds.end(), [](ConnectionKind k) {
    return k != ConnectionKind::none && k != ConnectionKind::vpn;
  });
  if (!usable) {
    // A report of vpn alone says nothing about the network below it, so a scheduled restart stays.
    // An empty list, or one with none in it, means the network is gone and cancels the restart.
    const bool onlyVpn = !kinds.empty() &&
                         std::all_of(kinds.begin(), kinds.end(), [](ConnectionKind k) { return k == ConnectionKind::vpn; });
    if (!onlyVpn) restartDebounceTimer_.reset();
    return;
  }
  const auto now = deps_.timers->clock().monotonicNow();
  // Returns before the timer is touched, so a change inside the quiet period neither schedules a
  // restart nor moves one that is already waiting.
  if (recent(deps_.lifecycle->lastStartAttempt(), now) || recent(lastNetworkRestartAt_, now)) return;
  restartDebounceTimer_.reset();
  restartDebounceTimer_ = deps_.timers->singleShot(kRestartDebounce, [this, kinds, self = lifetime_.token()] {
    // The token comes before any use of the captured this, which may be gone when the timer fires.
    if (!self) return;
    // None from now on; the timer object itself goes after its callback returned.
    std::shared_ptr<async::Timer> fired(std::move(self->restartDebounceTimer_));
    async::callSoon([fired] {});
    async::spawnGuarded(restartAfterNetworkChange(kinds), "restartAfterNetworkChange");
  });
}

// Takes the kinds by value, so the coroutine has its own copy after the timer callback that
// started it has ended.
QCoro::Task<> NetworkChangeRestart::restartAfterNetworkChange(network::ConnectionKinds kinds) {
  const auto self = lifetime_.token();
  // Checked again because the VPN may have stopped during the debounce. The flag keeps a second
  // restart from overlapping one that still waits for its turn in the guard.
  if (networkRestartRunning_ || container_.read(state::runtimeAppStateProvider).vpnPhase != VpnPhase::running) co_return;
  networkRestartRunning_ = true;
  // Set before the attempt, so a restart that fails or is skipped also opens a new quiet period.
  lastNetworkRestartAt_ = deps_.timers->clock().monotonicNow();
  // Kept so that a successful restart can put the old start time back; the VPN then counts as
  // running since its first start, not since the restart.
  const std::optional<std::int64_t> keptStartMs = container_.read(state::runtimeAppStateProvider).startMs;
  shell::AppLogger::logInfo(
      QStringLiteral("RUN_STATE"),
      QStringLiteral("Desktop network changed while VPN is running, restarting listener (connectivity=") +
          network::connectionKindNames(kinds) + QStringLiteral(")"));
  std::exception_ptr failure;
  try {
    VpnLifecycle* lifecycle = deps_.lifecycle;
    // The guard keeps this lambda in its own coroutine frame until the body ends, which the body
    // needs because it reads the captured pointer through the lambda. The state is checked inside,
    // since a stop may have run while this call waited for its turn.
    const std::optional<bool> result = co_await deps_.guard->runExclusive([lifecycle]() -> QCoro::Task<std::optional<bool>> {
      if (!lifecycle->isRunningAndConnected()) co_return std::nullopt;
      co_return co_await lifecycle->restartDesktopListener();
    });
    if (!self) co_return;
    shell::AppLogger::logInfo(QStringLiteral("RUN_STATE"),
                              QStringLiteral("Desktop listener restart after network change result=") + resultText(result));
    // An empty result equals neither true nor false, so a skipped restart leaves phase and start
    // time to whoever changed them meanwhile.
    if (result == true) {
      runtime().setVpnPhase(VpnPhase::running);
      if (keptStartMs) runtime().setStartMs(keptStartMs);
    } else if (result == false) {
      deps_.runState->stopUpdateTasks();
      runtime().setStartMs(std::nullopt);
      runtime().setVpnPhase(VpnPhase::stopped);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Stands before the failure is handled, as an exception may also arrive after this object has
  // gone.
  if (!self) co_return;
  if (failure) {
    try {
      shell::AppLogger::logError(QStringLiteral("RUN_STATE"),
                                 QStringLiteral("Desktop listener restart after network change failed: ") +
                                     shell::describeErrorForLog(failure));
      deps_.runState->stopUpdateTasks();
      runtime().setStartMs(std::nullopt);
      runtime().setVpnPhase(VpnPhase::stopped);
    } catch (...) {
      // If the clean-up itself throws, the flag must still fall, or each later restart would be
      // refused at the top of this method.
      networkRestartRunning_ = false;
      throw;
    }
  }
  networkRestartRunning_ = false;
}

// True means the listener runs again, false makes restartAfterNetworkChange mark the VPN stopped,
// and none tells it to leave the state alone.
QCoro::Task<std::optional<bool>> VpnLifecycle::restartDesktopListener() {
  const auto self = lifetime_.token();
  const QString tag = QStringLiteral("VPN");
  if (!enabled_) {
    shell::AppLogger::logWarning(tag, QStringLiteral("Skip restartDesktopListener: lifecycle disabled by health check"));
    co_return false;
  }
  if (!isRunningAndConnected()) {
    shell::AppLogger::logInfo(tag, QStringLiteral("Skip restartDesktopListener: runtime state changed before stop"));
    co_return std::nullopt;
  }
  shell::AppLogger::logInfo(tag, QStringLiteral("restartDesktopListener requested | service=") +
                                     (serviceMode_ ? QStringLiteral("true") : QStringLiteral("false")));
  // The result is only logged; a stop that reports false does not keep the start from being tried.
  const bool stopped = co_await core_.stopListener();
  if (!self) co_return std::nullopt;
  shell::AppLogger::logInfo(tag, QStringLiteral("restartDesktopListener stopListener result=") +
                                     (stopped ? QStringLiteral("true") : QStringLiteral("false")));
  co_await async::sleepFor(timers_, kListenerPause);
  if (!self) co_return std::nullopt;
  // The VPN may have been stopped during the two waits above. Starting now would bring back a
  // listener nobody wants, so it stays off.
  if (!isRunningAndConnected()) {
    shell::AppLogger::logInfo(tag, QStringLiteral("Skip restartDesktopListener: runtime state changed before start"));
    co_return std::nullopt;
  }
  const shell::System system = system_ ? system_() : shell::System{};
  beforeStart(system);
  const bool ok = co_await core_.startListener();
  if (!self) co_return std::nullopt;
  shell::AppLogger::logInfo(tag, QStringLiteral("restartDesktopListener startListener result=") +
                                     (ok ? QStringLiteral("true") : QStringLiteral("false")));
  // Skipped on failure, so the attempt time and the hook belong to a listener that did start.
  if (ok) {
    markStartAttempt(system);
    afterStart(system);
  }
  co_return ok;
}

}  // namespace qirvo::core
