/*
 * A crash record is turned into indented JSON text, and a page model holds such text for QML,
 * copies it through a replaceable clipboard and runs the continue action at most once.
 */
#include "app/shell/ui/crash_report.h"

#include "app/l10n/message_lookup.h"
#include "app/network/system_proxy/shell_proxy_export.h"

namespace qirvo::shell {

QString crashRecordReportText(const CrashRecord& record) {
  // Bytes that are not valid UTF-8 become replacement characters; the strict handler would throw.
  return QString::fromStdString(record.toJson().dump(2, ' ', false, records::Json::error_handler_t::replace));
}

CrashReportPageModel::CrashReportPageModel(QString reportText, std::function<void()> onContinue,
                                           std::shared_ptr<network::Clipboard> clipboard, QObject* parent)
    : QObject(parent),
      reportText_(std::move(reportText)),
      onContinue_(std::move(onContinue)),
      clipboard_(clipboard ? std::move(clipboard) : std::make_shared<network::SystemClipboard>()) {}

CrashReportPageModel::~CrashReportPageModel() = default;

void CrashReportPageModel::copy() {
  clipboard_->setText(reportText_);
  emit copied(l10n::lookupMessage(QStringLiteral("Log copied to clipboard"), QStringLiteral("logCopiedToClipboard")));
}

void CrashReportPageModel::acknowledgeAndContinue() {
  if (!onContinue_) return;
  // The action is moved out first, so a press during run() finds nothing to call.
  std::function<void()> run = std::move(onContinue_);
  onContinue_ = nullptr;
  run();
}

}  // namespace qirvo::shell
