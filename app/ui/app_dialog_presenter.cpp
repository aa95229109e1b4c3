/*
 * Opens messages and dialogs on the navigator that a shared key points to. Each request first asks
 * the availability callback and then looks for a view context; if either fails it is logged and
 * dropped, not queued. confirm is built on showDialog and so passes through the same checks.
 */
#include "app/ui/app_dialog_presenter.h"

#include "app/shell/logging/app_logger.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"

namespace qirvo::ui {

AppDialogPresenter::AppDialogPresenter(std::shared_ptr<NavigatorKey> key, Availability available)
    : key_(std::move(key)), available_(std::move(available)) {}

bool AppDialogPresenter::isAvailable() const { return available_(); }

void AppDialogPresenter::showMessage(const QString& text) {
  if (text.isEmpty()) return;
  if (isAvailable()) {
    // The key may have no context even when dialogs are available; that case falls through to the
    // log line below.
    if (ViewContextPtr context = key_->currentContext()) {
      showAppMessage(*context, text);
      return;
    }
  }
  logDialogUnavailable();
}

QCoro::Task<std::optional<QVariant>> AppDialogPresenter::showDialog(DialogBuilder builder, DialogRoute route,
                                                                    ViewContextPtr context) {
  if (!isAvailable()) {
    logDialogUnavailable();
    co_return std::nullopt;
  }
  // A context given by the caller wins over the key's.
  if (!context) context = key_->currentContext();
  if (!context) {
    logDialogUnavailable();
    shell::AppLogger::logWarning(QStringLiteral("DIALOG"), QStringLiteral("Skip dialog: navigatorKey not attached"));
    co_return std::nullopt;
  }
  // A navigator's own context receives the builder and runs it itself; for other contexts the
  // content is built here first.
  if (auto* own = dynamic_cast<NavigatorViewContext*>(context.get()))
    co_return co_await own->pushBuiltDialog(std::move(builder), route);
  co_return co_await showAppDialog(*context, builder(*context), route);
}

QCoro::Task<std::optional<bool>> AppDialogPresenter::confirm(QString message, std::optional<QString> title,
                                                             std::optional<QString> confirmLabel) {
  QVariantMap properties{{QStringLiteral("message"), message}};
  if (title) properties.insert(QStringLiteral("title"), *title);
  if (confirmLabel) properties.insert(QStringLiteral("confirmLabel"), *confirmLabel);
  const std::optional<QVariant> answer = co_await showDialog(
      [properties](ViewContext&) { return DialogContent{QUrl(QString::fromLatin1(kConfirmDialogUrl)), properties}; });
  // An empty result stays apart from false, so a caller can tell "no" from no answer.
  if (!answer) co_return std::nullopt;
  co_return answer->toBool();
}

bool RootNavigatorHandle::canPop() const {
  // Looked up on each call, as the key may have no navigator; then there is nothing to pop.
  Navigator* navigator = key_->navigator();
  return navigator && navigator->canPop();
}

void RootNavigatorHandle::pop() {
  if (Navigator* navigator = key_->navigator()) navigator->pop();
}

}  // namespace qirvo::ui
