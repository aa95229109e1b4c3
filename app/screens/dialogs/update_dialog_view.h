// The app-update dialog's view model, made by the view from the opener's
// texts, actions and controller: a closing action closes the route with its
// id; forced, "Update Now" runs in place through the controller and the dialog
// stays.
//
//   UpdateDialogViewModel { title: ...; actions: ...; controller: ... }
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::services {
class UpdateDialogController;
}

namespace qirvo::screens {

// The body scrolls beyond this height.
inline constexpr double kUpdateDialogBodyMaxHeight = 350;

class UpdateDialogViewModel : public qirvo::ui::AppDialogModel, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString dialogTitle READ title WRITE setTitle NOTIFY titleChanged)
  Q_PROPERTY(bool forced MEMBER forced_ NOTIFY valuesChanged)
  // [{id, label, role: "cancel" | "primary", closes}]
  Q_PROPERTY(QVariantList actions READ actionList WRITE setActionList NOTIFY valuesChanged)
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY valuesChanged)

 public:
  explicit UpdateDialogViewModel(QObject* parent = nullptr);

  void classBegin() override {}
  void componentComplete() override { rebuild(); }

  bool forced() const { return forced_; }
  QVariantList actionList() const { return actionList_; }
  void setActionList(const QVariantList& actions);
  QObject* controller() const;
  void setController(QObject* controller);

 signals:
  void valuesChanged();

 private:
  void rebuild();

  bool forced_ = false;
  QVariantList actionList_;
  QPointer<services::UpdateDialogController> controller_;
};

}  // namespace qirvo::screens
