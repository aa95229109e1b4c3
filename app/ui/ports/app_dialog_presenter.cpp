/*
 * Shows messages and dialogs through the root navigator's key, looking up availability and context
 * at each request. A request that cannot be shown is logged and ends with none instead of waiting
 * for a navigator. confirm is built on showDialog, so it follows the same checks, and the
 * navigator handle resolves its target anew on each call too.
 */
#include "app/ui/ports/app_dialog_presenter.h"

#include "app/l10n/message_lookup.h"
#include "app/shell/logging/app_logger.h"

namespace qirvo::ui {

namespace {
// The confirmation's texts: the catalogue's defaults where none are given.
QVariantMap confirmProperties(const QString& message, const std::optional<QString>& title,
                              const std::optional<QString>& confirmLabel) {
  QVariantMap p;
  p.insert(QStringLiteral("message"), message);
  // Only an absent title takes the default; an empty string that was given is kept.
  p.insert(QStringLiteral("title"), title.value_or(l10n::lookupMessage(QStringLiteral("tip"), QStringLiteral("tip"))));
  p.insert(QStringLiteral("confirmLabel"),
           confirmLabel.value_or(l10n::lookupMessage(QStringLiteral("Confirm"), QStringLiteral("confirm"))));
  p.insert(QStringLiteral("cancelLabel"), l10n::lookupMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")));
  return p;
}
}  // namespace

AppDialogPresenter::AppDialogPresenter(std::shared_ptr<NavigatorKey> key, Availability available)
    : key_(std::move(key)), available_(std::move(available)) {}

bool AppDialogPresenter::isAvailable() const { return available_(); }

void AppDialogPresenter::showMessage(const QString& text) {
  if (text.isEmpty()) return;
  if (isAvailable()) {
    // Being available does not guarantee a context, so a missing one falls through to the warning
    // below.
    if (ViewContextPtr context = key_->currentContext()) {
      showAppMessage(*context, text);
      return;
    }
  }
  logDialogUnavailable();
}

QCoro::Task<std::optional<QVariant>> AppDialogPresenter::showDialog(DialogBuilder builder, DialogRoute route,
                                                                    ViewContextPtr context) {
  // This comes first even when the caller passes a context: while dialogs are unavailable, that
  // context is not used.
  if (!isAvailable()) {
    logDialogUnavailable();
    co_return std::nullopt;
  }
  // The caller's context takes precedence; the key's is only the fallback.
  if (!context) context = key_->currentContext();
  if (!context) {
    logDialogUnavailable();
    shell::AppLogger::logWarning(QStringLiteral("DIALOG"), QStringLiteral("Skip dialog: navigatorKey not attached"));
    co_return std::nullopt;
  }
  co_return co_await context->pushBuiltDialog(std::move(builder), route);
}

QCoro::Task<std::optional<bool>> AppDialogPresenter::confirm(QString message, std::optional<QString> title,
                                                             std::optional<QString> confirmLabel) {
  const QVariantMap properties = confirmProperties(message, title, confirmLabel);
  // Named, not a temporary of the co_await expression: g++ 12 destroys such
  // temporaries twice.
  DialogBuilder builder = [properties](ViewContext&) {
    return DialogContent{DialogKey::confirm, properties};
  };
  // No route or context is passed, so the dialog uses the default route and the key's current
  // context.
  const std::optional<QVariant> answer = co_await showDialog(std::move(builder));
  // None means the question was not shown or closed without a value, which callers can tell apart
  // from a refusal: an answer holding false gives false, one holding true gives true.
  if (!answer) co_return std::nullopt;
  co_return answer->toBool();
}

bool RootNavigatorHandle::canPop() const {
  NavigatorKey::Target* navigator = key_->target();
  return navigator && navigator->canPop();
}

void RootNavigatorHandle::pop() {
  // Does nothing while the key has no target.
  if (NavigatorKey::Target* navigator = key_->target()) navigator->popTop();
}

}  // namespace qirvo::ui
