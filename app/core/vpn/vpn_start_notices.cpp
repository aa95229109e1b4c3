#include "app/core/vpn/vpn_start_notices.h"

#include "app/l10n/message_lookup.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/ports/dialog_presenter.h"

namespace qirvo::core {

namespace {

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

VpnStartNotices::VpnStartNotices(state::ProviderContainer& container, std::shared_ptr<ui::DialogPresenter> presenter)
    : container_(container), presenter_(std::move(presenter)) {}

VpnStartNotices::~VpnStartNotices() { lifetime_.end(); }

void VpnStartNotices::show(const ui::ViewContextPtr& context, const QString& text) {
  if (text.isEmpty() || container_.read(state::runtimeAppStateProvider).isService || !context || !context->mounted() ||
      !presenter_)
    return;
  presenter_->showMessage(text);
}

void VpnStartNotices::showNotReady(const ui::ViewContextPtr& context) {
  show(context, l10n::lookupMessage(QStringLiteral("Checking..."), QStringLiteral("checking")));
}

void VpnStartNotices::showStartResult(const ui::ViewContextPtr& context, VpnStartResult result) {
  show(context, startFailureMessage(result));
}

QCoro::Task<> VpnStartNotices::checkNetworkConflicts() {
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
    if (self)
      shell::AppLogger::logWarning(QStringLiteral("RUN_STATE"), QStringLiteral("network conflict check failed: ") +
                                                                    shell::describeErrorForLog(std::current_exception()));
  }
}

}  // namespace qirvo::core
