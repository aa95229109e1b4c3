/*
 * Builds yes-or-no dialogs and waits for their answer as a coroutine. The two buttons close the
 * model with false or true, the presenter hands that value back, and a dialog that ended without a
 * valid value gives none. The destructive form differs only in the role of its confirm button.
 */
#include "app/ui/dialogs/confirm_dialogs.h"

#include "app/l10n/message_lookup.h"

namespace qirvo::ui {

QString cancelLabel() { return l10n::lookupMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")); }

DialogContent buildConfirmDialogWithRole(AppDialogModel& model, const QString& message, const QString& confirmLabel,
                                         DialogActionRole role) {
  // The actions are stored inside the model, so they hold a plain pointer; a shared one would keep
  // the model alive through itself.
  AppDialogModel* m = &model;
  model.setActions({
      {.label = cancelLabel(), .onPressed = [m] { m->close(false); }, .role = DialogActionRole::Cancel},
      {.label = confirmLabel, .onPressed = [m] { m->close(true); }, .role = role},
  });
  QVariantMap p;
  p.insert(QString::fromLatin1(kDialogModelProperty), dialogModelValue(&model));
  p.insert(QStringLiteral("message"), message);
  return {DialogKey::message, p};
}

QCoro::Task<std::optional<bool>> showConfirmDialog(DialogPresenter& presenter, QString confirmLabel,
                                                   ViewContextPtr context, QString message, QString title,
                                                   DialogActionRole role) {
  auto model = makeDialogModel<AppDialogModel>(AppDialogModel::Fields{.title = title});
  // The builder shares ownership, so the model lives for as long as the presenter keeps the
  // builder.
  DialogBuilder builder = [model, message, confirmLabel, role](ViewContext&) {
    return buildConfirmDialogWithRole(*model, message, confirmLabel, role);
  };
  const std::optional<QVariant> answer = co_await presenter.showDialog(std::move(builder), {}, std::move(context));
  // None stays distinct from false, so a caller can tell a dismissal from a pressed Cancel.
  if (!answer || !answer->isValid()) co_return std::nullopt;
  co_return answer->toBool();
}

QCoro::Task<std::optional<bool>> showDestructiveConfirmDialog(DialogPresenter& presenter, QString confirmLabel,
                                                              ViewContextPtr context, QString message, QString title) {
  return showConfirmDialog(presenter, std::move(confirmLabel), std::move(context), std::move(message),
                           std::move(title), DialogActionRole::Destructive);
}

}  // namespace qirvo::ui
