/*
 * Takes a scanned code through to an approved or declined login on the phone. onDetection passes a
 * text to handleScannedCode, which stops the camera, parses the session id, resolves it, asks the
 * user and sends the answer. Its outcomes meet in close(), which pops the page at most once. The
 * awaits can outlast the page, so the state is checked again after them.
 */
#include "app/account/view/qr_scan_approval.h"

#include <QPointer>
#include <QUrl>

#include "app/account/login_link.h"
#include "app/l10n/messages.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/registry/startup_values.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::account {

std::optional<QString> parseQrLoginPayload(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("qirvo") || url.host() != QLatin1String("qr-login"))
    return std::nullopt;
  const std::map<QString, QString> query = readLinkQuery(url);
  const auto sid = query.find(QStringLiteral("sid"));
  if (sid == query.end()) return std::nullopt;
  const QString id = sid->second.trimmed();
  if (id.isEmpty()) return std::nullopt;
  return id;
}

QrScanApprovalState::QrScanApprovalState(QrScanApprovalDependencies deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

QrScanApprovalState::~QrScanApprovalState() { dispose(); }

void QrScanApprovalState::dispose() {
  disposed_ = true;
  deps_.scanner.reset();
}

void QrScanApprovalState::onDetection(const QStringList& rawTexts) {
  // Only the first text counts: an event with "" and "x" is ignored.
  if (rawTexts.isEmpty() || rawTexts.front().isEmpty()) return;
  async::spawnGuarded(handleScannedCode(rawTexts.front()), "QrScanApproval.handleScannedCode");
}

void QrScanApprovalState::close(std::optional<QString> message) {
  if (!mounted()) return;
  // Set before the pop, so a close() reached from within it returns at the guard.
  closed_ = true;
  if (deps_.pop) deps_.pop();
  if (message && !message->isEmpty() && deps_.showMessage) deps_.showMessage(*message);
}

QCoro::Task<void> QrScanApprovalState::handleScannedCode(QString text) {
  // Further detections are dropped while one code is being handled.
  if (handling_) co_return;
  handling_ = true;
  const QPointer<QrScanApprovalState> self(this);
  // Whichever way this ends.
  struct EndHandling {
    QPointer<QrScanApprovalState> state;
    ~EndHandling() {
      if (state) state->handling_ = false;
    }
  } endHandling{self};
  // The copy keeps the callbacks usable if the state is destroyed during an await. The scanner is
  // moved out of the copy only; deps_ holds its own reference until dispose().
  QrScanApprovalDependencies deps = deps_;
  // Only the page holds the camera: leaving it releases the scanner at once.
  std::shared_ptr<QrCodeScanner> scanner = std::move(deps.scanner);
  const l10n::Messages messages;
  std::exception_ptr failure;
  try {
    if (scanner) co_await scanner->stop();
    scanner.reset();
    if (!self) co_return;
    const std::optional<QString> sessionId = parseQrLoginPayload(text);
    if (!sessionId) {
      close(messages.qrLoginInvalidCode());
    } else {
      const services::ApiResponse<QrLoginResolveResult> resolved = co_await deps.resolve(*sessionId);
      if (!self || !mounted()) co_return;
      if (!resolved.success || !resolved.data) {
        close(QString::fromStdString(resolved.msg));
      } else {
        const std::optional<bool> confirmed =
            co_await deps.confirm(QString::fromStdString(resolved.data->display.title),
                                  QString::fromStdString(resolved.data->display.subTitle), messages.confirm());
        if (!self || !mounted()) co_return;
        // A dismissed question gives none, which counts as a refusal and is sent as a reject.
        if (!confirmed.value_or(false)) {
          co_await deps.reject(*sessionId);  // its answer changes nothing
          // Checking the pointer is enough, because close() tests mounted() itself.
          if (!self) co_return;
          close();
        } else {
          const services::ApiResponse<QrLoginActionResult> approved = co_await deps.approve(*sessionId);
          if (!self || !mounted()) co_return;
          // Only the success flag decides; an empty failure message closes the page silently.
          if (!approved.success) close(QString::fromStdString(approved.msg));
          else close();
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached by an exception from any step above, the reject request included.
  if (failure) {
    shell::AppLogger::logError(QStringLiteral("QR_LOGIN"), QStringLiteral("扫码登录失败: ") + shell::describeErrorForLog(failure));
    if (self) close(messages.loginFailed());
  }
}

QCoro::Task<bool> QrScanSupportedNotifier::build() {
  (void)ref().read(shell::systemProvider);
  co_return false;
}

const state::AsyncNotifierProvider<QrScanSupportedNotifier> qrScanSupportedProvider{"qrScanSupportedProvider",
                                                                                    state::Lifetime::keepAlive};

}  // namespace qirvo::account
