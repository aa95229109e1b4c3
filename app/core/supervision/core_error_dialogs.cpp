/*
 * Builds the property maps for two error dialogs, waits until the dialog closes, and reports the
 * core error kind as a crash event on the way. Two process-wide flags, held by OpenFlag inside the
 * waiting coroutine, turn away a second request of the same kind. showCoreErrorDialog goes through
 * startReport, which reads the current state, to reportCoreErrorDialog, which builds and sends the
 * event. Failures in reading state, sending or finding the version are caught, so they do not keep
 * the dialog from showing.
 */
#include "app/core/supervision/core_error_dialogs.h"

#include <QCryptographicHash>
#include <QDateTime>

#include "app/shell/crash/crash_event_reporter.h"
#include "app/shell/crash/release_info.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/async/clock.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::core {

namespace {

const QString kSentry = QStringLiteral("SENTRY");

// Process-wide: one core error dialog and one port-in-use dialog at a time.
bool gCoreErrorDialogOpen = false;
// The flags are plain bools without a lock, so requests for dialogs have to come from one thread.
bool gPortInUseDialogOpen = false;

// Cleared when the dialog's wait ends, however it ends.
class OpenFlag {
 public:
  // Sets the flag without looking at it: the caller must have found it false first, or the earlier
  // dialog's flag would be cleared when this guard dies.
  explicit OpenFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~OpenFlag() { flag_ = false; }
  OpenFlag(const OpenFlag&) = delete;
  OpenFlag& operator=(const OpenFlag&) = delete;

 private:
  // A reference, so the flag must outlive the guard. Copying is deleted because a copy's
  // destructor would clear the flag while the dialog is still open.
  bool& flag_;
};

template <class E>
std::string nameOf(E value) {
  return std::string(enums::enumName(value));
}

std::string sealed(const QString& text) { return shell::SensitiveValue(text).toString().toStdString(); }

}  // namespace

QStringList coreErrorDialogFingerprint(const QString& message) {
  // Only the message is hashed, so errors that differ just in their detail share a fingerprint.
  // The 16 digits kept stand for the first 8 of the digest's 32 bytes.
  const QByteArray digest = QCryptographicHash::hash(message.toUtf8(), QCryptographicHash::Sha256).toHex();
  return {QStringLiteral("core_error_dialog"), QString::fromLatin1(digest.left(16))};
}

CoreErrorDialogs::CoreErrorDialogs(Dependencies deps) : deps_(std::move(deps)) {}

bool CoreErrorDialogs::coreErrorDialogOpen() { return gCoreErrorDialogOpen; }
bool CoreErrorDialogs::portInUseDialogOpen() { return gPortInUseDialogOpen; }

QString CoreErrorDialogs::versionLine() const {
  // The version is an extra on the dialog: a failing callback or provider read gives an empty line
  // instead of stopping the error from being shown.
  try {
    if (deps_.versionLine) return deps_.versionLine();
    const shell::PlatformInfo info = deps_.container->read(shell::platformInfoProvider);
    return shell::appVersionLabel(info.packageInfo.version);
  } catch (...) {
    return QString();
  }
}

QCoro::Task<> CoreErrorDialogs::showCoreErrorDialog(ui::ViewContextPtr context, QString detail, QString message,
                                                    std::optional<QString> hint) {
  // Nothing suspends between this test and the setting of the flag, so two requests on one thread
  // cannot both get through.
  if (gCoreErrorDialogOpen || !context) co_return;
  // Lives in the coroutine's frame, so the flag stays set across the wait and is cleared on a
  // normal end, on an exception and when the frame is destroyed.
  OpenFlag open(gCoreErrorDialogOpen);
  // Comes after the guard, so a dropped request is not reported either, and before the wait, so
  // the report does not depend on the user closing the dialog.
  startReport(detail, message);
  const qint64 nowMs = deps_.clock ? deps_.clock->currentMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
  QVariantMap properties;
  properties.insert(QStringLiteral("message"), message);
  properties.insert(QStringLiteral("detail"), detail);
  // The key is present even without a hint; it then holds an invalid QVariant.
  properties.insert(QStringLiteral("hint"), hint ? QVariant(*hint) : QVariant());
  // Both time properties come from the one nowMs. With 1500 in a UTC zone the text reads
  // 1970-01-01 00:00:01, while the number keeps the 500 ms.
  properties.insert(QStringLiteral("time"),
                    QDateTime::fromMSecsSinceEpoch(nowMs).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  properties.insert(QStringLiteral("versionLine"), versionLine());
  // The report's time to the millisecond.
  properties.insert(QStringLiteral("timestamp"), nowMs);
  ui::DialogContent content{ui::DialogKey::coreError, properties};
  auto showing = ui::showAppDialog(*context, std::move(content), ui::DialogRoute{.barrierDismissible = true});
  co_await std::move(showing);
}

QCoro::Task<> CoreErrorDialogs::showPortInUseDialog(ui::ViewContextPtr context, QString message) {
  if (gPortInUseDialogOpen || !context) co_return;
  OpenFlag open(gPortInUseDialogOpen);
  QVariantMap properties;
  properties.insert(QStringLiteral("message"), message);
  ui::DialogContent content{ui::DialogKey::portInUse, properties};
  auto showing = ui::showAppDialog(*context, std::move(content), ui::DialogRoute{.barrierDismissible = true});
  co_await std::move(showing);
}

void CoreErrorDialogs::startReport(const QString& detail, const QString& message) {
  state::CoreStatus coreStatus;
  state::VpnPhase vpnPhase;
  std::optional<AppLifecycleState> lifecycleState;
  // The reads are apart from the sending, so the log tells an event skipped for want of state from
  // one that failed to go out.
  try {
    coreStatus = deps_.container->read(state::runtimeAppStateProvider).coreStatus;
    vpnPhase = deps_.container->read(state::vpnPhaseProvider);
    lifecycleState = deps_.lifecycle ? deps_.lifecycle->state() : std::nullopt;
  } catch (...) {
    shell::appLogger().tagWarn(kSentry, QStringLiteral("capture core error dialog event skipped: ") +
                                            shell::describeErrorForLog(std::current_exception()));
    return;
  }
  reportCoreErrorDialog(coreStatus, detail, message, lifecycleState, vpnPhase);
}

void CoreErrorDialogs::reportCoreErrorDialog(state::CoreStatus coreStatus, const QString& detail,
                                             const QString& message, std::optional<AppLifecycleState> lifecycleState,
                                             state::VpnPhase vpnPhase) {
  if (!deps_.reporter) return;
  try {
    shell::CrashReportEvent event;
    event.level = QStringLiteral("error");
    event.logger = QStringLiteral("core.error_dialog");
    // The core's texts carry addresses and paths: they leave sealed.
    event.message = shell::SensitiveValue(message).toString();
    // Taken from the raw message, not the sealed one, so grouping does not depend on how the text
    // is sealed.
    event.fingerprint = coreErrorDialogFingerprint(message);
    records::Json context = records::Json::object();
    context["message"] = sealed(message);
    context["details"] = sealed(detail);
    context["core_status"] = nameOf(coreStatus);
    context["vpn_phase"] = nameOf(vpnPhase);
    // An empty state, from a missing lifecycle object or one with nothing to tell yet, is sent as
    // "unknown", so the key is always filled.
    context["lifecycle_state"] = lifecycleState ? nameOf(*lifecycleState) : std::string("unknown");
    event.contexts["core_error_dialog"] = std::move(context);
    deps_.reporter->captureEvent(event);
  } catch (...) {
    shell::appLogger().tagWarn(kSentry, QStringLiteral("capture core error dialog event failed: ") +
                                            shell::describeErrorForLog(std::current_exception()));
  }
}

}  // namespace qirvo::core
