/*
 * Formats a core error as plain text and backs the dialog that shows and copies it. QML sets the
 * values on the model, which derives the shown text and the report from them on demand, so a copy
 * reflects the values at that moment. The clipboard comes from setClipboard or, failing that, from
 * the provider scope once the component is complete.
 */
#include "app/screens/dialogs/core_error_dialog.h"

#include "app/l10n/messages.h"
#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/rows/diagnostic_id_row.h"

namespace qirvo::screens {

namespace {

const QString kRule = QString(40, QLatin1Char('='));

}  // namespace

// Without a version or details the report has nine entries, from the opening rule to the closing
// one. A version adds one entry, and details add three: a blank line, the heading and the text.
// The join only puts breaks between entries, so the final break is appended separately.
QString coreErrorReportText(const CoreErrorReport& report) {
  const l10n::Messages text;
  QStringList lines;
  lines << kRule << text.coreErrorReport();
  if (!report.appVersion.isEmpty()) lines << QStringLiteral("App Version: ") + report.appVersion;
  // The format has milliseconds but no zone offset; report() supplies the time already converted
  // to local time.
  lines << QStringLiteral("Time: ") + report.time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  lines << kRule << QString() << text.errorMessage() + QLatin1Char(':') << report.message;
  if (!report.details.isEmpty()) lines << QString() << text.detailedInfo() + QLatin1Char(':') << report.details;
  lines << QString() << kRule;
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString coreErrorShownText(const QString& message, const QString& details) {
  if (details.isEmpty()) return message;
  return message + QStringLiteral("\n\n") + l10n::Messages().detailedInfo() + QStringLiteral(":\n") + details;
}

CoreErrorDialogModel::CoreErrorDialogModel(QObject* parent)
    : AppDialogModel(Fields{.title = l10n::Messages().coreErrorTitle(),
                            .scrollable = true,
                            .width = kCoreErrorDialogWidth,
                            .icon = QStringLiteral("error")},
                     {}, parent),
      madeAt_(QDateTime::currentMSecsSinceEpoch()) {
  const l10n::Messages text;
  // The base class is built with no actions. They are set here because both callbacks capture this
  // and call methods of the model.
  setActions({ui::DialogAction{.label = text.copyErrorInfo(),
                               .onPressed = [this] { copy(); },
                               .role = ui::DialogActionRole::Secondary,
                               .icon = QStringLiteral("content_copy")},
              ui::DialogAction{.label = text.acknowledged(),
                               .onPressed = [this] { close(QVariant()); },
                               .role = ui::DialogActionRole::Primary,
                               .autofocus = true}});
}

void CoreErrorDialogModel::componentComplete() {
  // A clipboard handed over before completion is kept and not replaced by the container's.
  if (clipboard_) return;
  if (state::ProviderScope* scope = state::ProviderScope::of(this))
    clipboard_ = scope->container().read(ui::clipboardProvider);
}

// The setters share one signal because userMessage and shownText are derived from these values and
// notify through it too. Setting an equal value emits nothing.
void CoreErrorDialogModel::setMessage(const QString& v) {
  if (message_ == v) return;
  message_ = v;
  emit valuesChanged();
}
void CoreErrorDialogModel::setDetail(const QString& v) {
  if (detail_ == v) return;
  detail_ = v;
  emit valuesChanged();
}
void CoreErrorDialogModel::setHint(const QVariant& v) {
  if (hint_ == v) return;
  hint_ = v;
  emit valuesChanged();
}
void CoreErrorDialogModel::setVersionLine(const QString& v) {
  if (versionLine_ == v) return;
  versionLine_ = v;
  emit valuesChanged();
}
void CoreErrorDialogModel::setTimestamp(double v) {
  if (timestamp_ == v) return;
  timestamp_ = v;
  emit valuesChanged();
}

QString CoreErrorDialogModel::userMessage() const {
  // A QML undefined arrives as an invalid variant and a QML null as a null one; both give the
  // empty string that hides the box.
  return hint_.isValid() && !hint_.isNull() ? hint_.toString() : QString();
}

// A timestamp of zero or below falls back to the time the model was made. The fraction of a
// millisecond is cut off, so 1500.7 becomes 1500. The hint is not part of the report.
CoreErrorReport CoreErrorDialogModel::report() const {
  return CoreErrorReport{.message = message_,
                         .details = detail_,
                         .appVersion = versionLine_,
                         .time = QDateTime::fromMSecsSinceEpoch(timestamp_ > 0 ? qint64(timestamp_) : madeAt_).toLocalTime()};
}

void CoreErrorDialogModel::copy() {
  if (clipboard_) clipboard_->setText(coreErrorReportText(report()));
  // Without a view context there is nowhere to show the confirmation, so it is skipped.
  if (ui::ViewContextPtr context = ui::viewContextOf(this))
    ui::showAppMessage(*context, l10n::Messages().errorInfoCopiedToClipboard());
}

}  // namespace qirvo::screens
