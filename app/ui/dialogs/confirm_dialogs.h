// Confirmations for screens: a titled message with "Cancel" (false) and a
// confirm button (true) whose role says how it is drawn. Callers go on only
// when the answer is true; none (barrier, back, no dialog shown) counts as Cancel.
#pragma once

#include <QCoroTask>
#include <optional>

#include "app/ui/ports/dialog_presenter.h"
#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::ui {

// The content of a confirmation on the model's frame: the model gets the two actions.
DialogContent buildConfirmDialogWithRole(AppDialogModel& model, const QString& message, const QString& confirmLabel,
                                         DialogActionRole role);

QCoro::Task<std::optional<bool>> showConfirmDialog(DialogPresenter& presenter, QString confirmLabel,
                                                   ViewContextPtr context, QString message, QString title,
                                                   DialogActionRole role = DialogActionRole::Primary);
QCoro::Task<std::optional<bool>> showDestructiveConfirmDialog(DialogPresenter& presenter, QString confirmLabel,
                                                              ViewContextPtr context, QString message, QString title);

// The catalogue's "Cancel", for every dialog's cancel action.
QString cancelLabel();

}  // namespace qirvo::ui
