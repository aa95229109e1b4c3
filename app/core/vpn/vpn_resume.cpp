/*
 * Brings the VPN back when the app returns to the foreground with a lost core. onAppResumed
 * refreshes the run state first, so reconnectOnResume judges a phase already matched with the
 * platform. From there the order is reconnect, apply the configuration, restore the VPN; a step
 * that reports failure ends the path, and a VPN that was active before is marked stopped.
 */
#include "app/core/vpn/vpn_resume.h"

#include "app/config/apply/config_apply_service.h"
#include "app/core/vpn/vpn_core.h"
#include "app/core/vpn/vpn_run_state.h"
#include "app/core/vpn/vpn_text.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::core {

using state::CoreStatus;
using state::runtimeAppStateProvider;
using state::SilentReconnectOutcome;

namespace {

const QString kTag = QStringLiteral("RUN_STATE");

void info(const QString& message) { shell::AppLogger::logInfo(kTag, message); }
void warn(const QString& message) { shell::AppLogger::logWarning(kTag, message); }

}  // namespace

VpnResume::VpnResume(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(std::move(deps)) {}

VpnResume::~VpnResume() { lifetime_.end(); }

state::RuntimeAppState& VpnResume::runtime() const { return *container_.readNotifier(runtimeAppStateProvider); }
state::AppState VpnResume::appState() const { return container_.read(runtimeAppStateProvider); }

QCoro::Task<> VpnResume::onAppResumed() {
  const auto self = lifetime_.token();
  co_await deps_.runState->refreshRunState(true, true);
  if (!self) co_return;
  co_await reconnectOnResume();
}

QCoro::Task<> VpnResume::reconnectOnResume() {
  const auto self = lifetime_.token();
  if (appState().coreStatus != CoreStatus::disconnected) co_return;
  // Taken before the phase is overwritten below, since each later step needs to know whether there
  // is a VPN to restore or to mark stopped.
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
  // Stays false when applyConfig throws, so an exception takes the same way out as a plain
  // refusal.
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
  // This method left the phase at starting, so stopped or stopping here was set by someone else
  // during the waits, and restoring would undo it.
  const VpnPhase now = appState().vpnPhase;
  if (now == VpnPhase::stopped || now == VpnPhase::stopping) {
    info(QStringLiteral("onAppResumed: vpn stopped concurrently during reconnect; honoring user stop"));
    co_return;
  }
  const bool restored = co_await deps_.recoverVpn(false, true);
  // The token is tested first because markStopped works through this.
  if (self && !restored) markStopped();
}

}  // namespace qirvo::core
