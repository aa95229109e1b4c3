/*
 * Answers dialog requests when there is no navigator to show them on: each is logged as a warning
 * and completes with none, without suspending.
 */
#include "app/ui/ports/dialog_presenter.h"

#include "app/shell/logging/app_logger.h"

namespace qirvo::ui {

void logDialogUnavailable() {
  shell::AppLogger::logWarning(QStringLiteral("NAV"), QStringLiteral("dialog requested without attached context"));
}

void UnattachedDialogPresenter::showMessage(const QString& text) {
  // An empty message is dropped silently, as there was nothing to show.
  if (!text.isEmpty()) logDialogUnavailable();
}

QCoro::Task<std::optional<QVariant>> UnattachedDialogPresenter::showDialog(DialogBuilder, DialogRoute, ViewContextPtr) {
  logDialogUnavailable();
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> UnattachedDialogPresenter::confirm(QString, std::optional<QString>,
                                                                    std::optional<QString>) {
  logDialogUnavailable();
  // None, not false, so an unasked question does not look like a refusal.
  co_return std::nullopt;
}

}  // namespace qirvo::ui
