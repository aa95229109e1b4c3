#pragma once
// The two dialogs of core errors: the core error dialog and the port-in-use
// dialog. At most one of each is on screen in the whole process; a request of
// a kind already shown is dropped, not queued. Showing the core error dialog
// also reports it to the crash-reporting service, with the raw core texts
// sealed.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/lifecycle/lifecycle_seams.h"
#include "app/core/supervision/app_lifecycle.h"
#include "app/state/enums/core_enums.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::async {
class Clock;
}
namespace qirvo::shell {
class CrashEventReporter;
}
namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::core {

class CoreErrorDialogs final : public CoreErrorDialogPresenter {
 public:
  struct Dependencies {
    state::ProviderContainer* container = nullptr;  // core status, VPN phase, platform information
    AppLifecycle* lifecycle = nullptr;
    std::shared_ptr<shell::CrashEventReporter> reporter = nullptr;  // none: nothing is reported
    const async::Clock* clock = nullptr;                  // the dialog's time; the system's when none
    // The version line; the platform information's when empty. A throw reads as "".
    std::function<QString()> versionLine = {};
  };

  explicit CoreErrorDialogs(Dependencies deps);

  // Completes when the dialog is closed (at once when one is already open).
  QCoro::Task<> showCoreErrorDialog(ui::ViewContextPtr context, QString detail, QString message,
                                    std::optional<QString> hint = std::nullopt) override;
  QCoro::Task<> showPortInUseDialog(ui::ViewContextPtr context, QString message);

  // One "core.error_dialog" event; a failure to send is logged, never thrown.
  void reportCoreErrorDialog(state::CoreStatus coreStatus, const QString& detail, const QString& message,
                             std::optional<AppLifecycleState> lifecycleState, state::VpnPhase vpnPhase);

  static bool coreErrorDialogOpen();
  static bool portInUseDialogOpen();

 private:
  void startReport(const QString& detail, const QString& message);
  QString versionLine() const;

  Dependencies deps_;
};

// ["core_error_dialog", the first 16 hexadecimal digits of the message's SHA-256].
QStringList coreErrorDialogFingerprint(const QString& message);

}  // namespace qirvo::core
