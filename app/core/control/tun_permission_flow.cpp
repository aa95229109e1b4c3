/*
 * Takes the TUN permission from the prompt to a core that runs with it. authorize asks and, on a
 * grant, goes through restartWithPermission, which runs permissionRestart on the core executor.
 * That one stops the VPN, reconnects the core, applies the configuration and starts the VPN again.
 * The steps share the VPN phase in the runtime state: it tells at the start whether to bring the
 * VPN back, and later whether the user has stopped it. After a wait the lifetime token is checked
 * before members are used again.
 */
#include "app/core/control/tun_permission_flow.h"

#include "app/config/apply/config_apply_service.h"
#include "app/core/executor/core_executor.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/core/providers/core_setup_state.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/core/vpn/vpn_core.h"
#include "app/core/vpn/vpn_lifecycle.h"
#include "app/core/vpn/vpn_text.h"
#include "app/l10n/message_lookup.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/ports/dialog_presenter.h"

namespace qirvo::core {

using state::CoreStatus;
using state::runtimeAppStateProvider;

namespace {

const QString kTag = QStringLiteral("PROXY_MODE");

void info(const QString& message) { shell::AppLogger::logInfo(kTag, message); }
void warn(const QString& message) { shell::AppLogger::logWarning(kTag, message); }

QString tunPermissionDenied() {
  return l10n::lookupMessage(QStringLiteral("Admin permission not granted, TUN mode disabled"),
                             QStringLiteral("tunPermissionDenied"));
}
QString coreRestartFailed() {
  return l10n::lookupMessage(QStringLiteral("Failed to restart core. Please try again or restart the app"),
                             QStringLiteral("coreRestartFailed"));
}

}  // namespace

TunPermissionFlow::TunPermissionFlow(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(std::move(deps)) {}

TunPermissionFlow::~TunPermissionFlow() { lifetime_.end(); }

void TunPermissionFlow::showMessage(const QString& text) {
  if (deps_.presenter) deps_.presenter->showMessage(text);
}

// Used on the failures after the reconnect begins: by then the phase may have been set to
// starting, and without this it would stay there.
void TunPermissionFlow::markVpnStopped() {
  container_.readNotifier(runtimeAppStateProvider)->setVpnPhase(VpnPhase::stopped);
}

QCoro::Task<bool> TunPermissionFlow::authorize(Restart restart) {
  // Taken before the first wait. When it turns false the flow is gone, and the false result then
  // comes without a message.
  const auto self = lifetime_.token();
  const bool granted = co_await deps_.core->ensureTunPermission();
  if (!self) co_return false;
  co_await deps_.proxyMode->refresh();
  if (!self) co_return false;
  if (!granted) {
    showMessage(tunPermissionDenied());
    co_return false;
  }
  // The patch is read after the prompt, so a switch thrown while the prompt was open counts. With
  // TUN off the banner's grant is already a success and the core is left running.
  if (restart == Restart::whenTunWanted && !container_.read(state::clashConfigPatchProvider).tun.enable) co_return true;
  const bool restarted = co_await restartWithPermission();
  if (!self) co_return false;
  if (!restarted) {
    showMessage(coreRestartFailed());
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> TunPermissionFlow::restartWithPermission() {
  // The lambda is not a coroutine itself; it only returns permissionRestart's task, which
  // therefore does not depend on the closure staying alive.
  co_return co_await deps_.executor->run(QStringLiteral("permission-restart"),
                                         [this](int, ExecutorHandle&) { return permissionRestart(); });
}

QCoro::Task<bool> TunPermissionFlow::permissionRestart() {
  const auto self = lifetime_.token();
  VpnController& vpn = *deps_.vpn;
  VpnLifecycle& lifecycle = vpn.lifecycle();
  // Every phase but stopped counts as running, so a VPN caught while starting is stopped and later
  // brought back too.
  const bool wasRunning = container_.read(runtimeAppStateProvider).vpnPhase != VpnPhase::stopped;
  info(QStringLiteral("restart core after permission start wasRunning=") + boolText(wasRunning));
  if (wasRunning) co_await vpn.guard().runExclusive([&lifecycle]() -> QCoro::Task<> { co_await lifecycle.handleStop(); });
  if (!self) co_return false;
  // The epoch and the status change before the shutdown is awaited, so whoever reads the state
  // during that wait already finds the core disconnected.
  container_.readNotifier(coreShutdownEpochProvider)->increment();
  container_.readNotifier(runtimeAppStateProvider)->setCoreStatus(CoreStatus::disconnected);
  co_await deps_.core->shutdown();
  if (!self) co_return false;
  // Set before the reconnect so that a later stop can be told apart: if the user stops the VPN
  // during the reconnect or the apply, the phase is no longer starting when the exclusive section
  // below looks at it, and the start is left out.
  if (wasRunning) container_.readNotifier(runtimeAppStateProvider)->setVpnPhase(VpnPhase::starting);
  const state::SilentReconnectOutcome outcome = co_await deps_.core->silentReconnect();
  if (!self) co_return false;
  if (outcome == state::SilentReconnectOutcome::failed) {
    warn(QStringLiteral("silent reconnect after permission failed"));
    markVpnStopped();
    co_return false;
  }
  // An outcome other than failed does not yet prove a connection, so the status itself is read as
  // well.
  if (container_.read(runtimeAppStateProvider).coreStatus != CoreStatus::connected) {
    warn(QStringLiteral("core not connected after permission reconnect"));
    markVpnStopped();
    co_return false;
  }
  // Stays false when applyConfig throws, so a throw and a plain false end in the same failure
  // branch.
  bool applied = false;
  try {
    applied = co_await deps_.configApply->applyConfig({.silence = true});
  } catch (...) {
    if (!self) co_return false;
    shell::AppLogger::logWarning(
        kTag, QStringLiteral("apply config after permission threw: ") +
                  shell::SensitiveValue(shell::describeErrorForLog(std::current_exception())).toString());
  }
  if (!self) co_return false;
  if (!applied) {
    warn(QStringLiteral("apply config after permission failed"));
    markVpnStopped();
    co_return false;
  }
  if (wasRunning) {
    // The phase is looked at inside the exclusive section: a user stop that
    // ran while this waited for its turn has the last word.
    const std::optional<VpnStartResult> started = co_await vpn.guard().runExclusive(
        [this, &lifecycle]() -> QCoro::Task<std::optional<VpnStartResult>> {
          const VpnPhase phase = container_.read(runtimeAppStateProvider).vpnPhase;
          // An empty result means that a stop came first and no start was tried, which is not the
          // same as a start that ran and failed.
          if (phase == VpnPhase::stopped || phase == VpnPhase::stopping) co_return std::nullopt;
          co_return co_await lifecycle.handleStart();
        });
    if (!self) co_return false;
    if (!started) {
      info(QStringLiteral("vpn stopped concurrently during permission restart; honoring user stop"));
      // The core already runs with the permission and its configuration, so a start left out for
      // the user's stop is still a success. The phase stays as the stop set it.
      co_return true;
    }
    info(QStringLiteral("restart vpn after permission result=") + enumQText(*started));
    if (*started != VpnStartResult::success) {
      markVpnStopped();
      co_return false;
    }
  }
  info(QStringLiteral("restart core after permission finish"));
  co_return true;
}

}  // namespace qirvo::core
