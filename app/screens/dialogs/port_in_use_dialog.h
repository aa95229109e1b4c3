// The port-in-use dialog: the port the core's error names, what to do about
// it, and that DNS may not work meanwhile. Made by the view from the error
// text its opener hands it.
//
//   PortInUseDialogViewModel { errorText: message }
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "app/network/conflict/port_in_use_dialog_model.h"
#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::screens {

class PortInUseDialogViewModel : public qirvo::ui::AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(QString errorText READ errorText WRITE setErrorText NOTIFY contentChanged)
  Q_PROPERTY(QString port READ port NOTIFY contentChanged)
  Q_PROPERTY(QString text READ text NOTIFY contentChanged)
  Q_PROPERTY(QString actionsTitle READ actionsTitle NOTIFY contentChanged)
  // [{icon: code point, text}]
  Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY contentChanged)
  Q_PROPERTY(QString note READ note NOTIFY contentChanged)
  Q_PROPERTY(QString noteIcon READ noteIcon CONSTANT)

 public:
  explicit PortInUseDialogViewModel(QObject* parent = nullptr);

  QString errorText() const { return errorText_; }
  void setErrorText(const QString& text);
  const network::PortInUseDialogModel& content() const { return content_; }

  QString port() const { return content_.port; }
  QString text() const { return content_.message; }
  QString actionsTitle() const { return content_.actionsTitle; }
  QVariantList suggestions() const;
  QString note() const { return content_.note; }
  QString noteIcon() const;

 signals:
  void contentChanged();

 private:
  QString errorText_;
  network::PortInUseDialogModel content_;
};

// The text the icon font draws for a Material code point of the dialog.
QString iconText(int codePoint);

}  // namespace qirvo::screens
