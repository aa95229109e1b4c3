/*
 * Translates a list of QML action maps into the base dialog's buttons. The action and controller
 * setters and componentComplete all end in rebuild, which replaces the whole button list, so the
 * order in which QML assigns the properties does not matter.
 */
#include "app/screens/dialogs/update_dialog_view.h"

#include <QVariantMap>

#include "app/services/deeplink/update_dialog.h"

namespace qirvo::screens {

UpdateDialogViewModel::UpdateDialogViewModel(QObject* parent)
    : AppDialogModel(Fields{.title = QString(), .scrollable = true}, {}, parent) {}

void UpdateDialogViewModel::setActionList(const QVariantList& actions) {
  if (actionList_ == actions) return;
  actionList_ = actions;
  rebuild();
  emit valuesChanged();
}

QObject* UpdateDialogViewModel::controller() const { return controller_.data(); }

void UpdateDialogViewModel::setController(QObject* controller) {
  // The cast yields null for an object of another type, so assigning one clears the controller
  // just as null does.
  auto* typed = qobject_cast<services::UpdateDialogController*>(controller);
  if (controller_ == typed) return;
  controller_ = typed;
  rebuild();
  emit valuesChanged();
}

void UpdateDialogViewModel::rebuild() {
  std::vector<ui::DialogAction> actions;
  for (const QVariant& entry : actionList_) {
    const QVariantMap a = entry.toMap();
    const QString id = a.value(QStringLiteral("id")).toString();
    // An entry without "closes" counts as closing, and one without the "primary" role becomes a
    // cancel button: {id: "later", label: "Later"} closes the dialog with "later".
    const bool closes = a.value(QStringLiteral("closes"), true).toBool();
    const bool primary = a.value(QStringLiteral("role")).toString() == QLatin1String("primary");
    actions.push_back(ui::DialogAction{.label = a.value(QStringLiteral("label")).toString(),
                                       .onPressed =
                                           [this, id, closes] {
                                             // A closing action closes first; the opener runs it on the result.
                                             if (closes) close(id);
                                             // The QPointer is read at the press and is null once
                                             // the controller has been destroyed.
                                             if (controller_) controller_->activate(id);
                                           },
                                       .role = primary ? ui::DialogActionRole::Primary : ui::DialogActionRole::Cancel,
                                       .autofocus = primary});
  }
  setActions(std::move(actions));
}

}  // namespace qirvo::screens
