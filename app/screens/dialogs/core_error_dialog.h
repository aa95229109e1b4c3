// The core error dialog: what the core reported, the version and the time, in
// a form the user can copy and send to customer service. The opener hands the
// dialog plain values; the view makes this model from them.
//
//   CoreErrorDialogModel { message: ...; detail: ...; hint: ...; versionLine: ...; timestamp: ... }
#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/state/provider/provider.h"
#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::network {
class Clipboard;
}

namespace qirvo::screens {

inline constexpr double kCoreErrorDialogWidth = 560;

struct CoreErrorReport {
  QString message{};
  QString details{};     // empty: none
  QString appVersion{};  // empty: the line is left out
  QDateTime time{};      // local
};

// The text "Copy" puts on the clipboard, every line ended by a line break.
QString coreErrorReportText(const CoreErrorReport& report);
// The dialog's box: the message, then the details under their heading when
// there are any.
QString coreErrorShownText(const QString& message, const QString& details);

class CoreErrorDialogModel : public qirvo::ui::AppDialogModel, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY valuesChanged)
  Q_PROPERTY(QString detail READ detail WRITE setDetail NOTIFY valuesChanged)
  // The user message; none or empty: its box is not shown.
  Q_PROPERTY(QVariant hint READ hint WRITE setHint NOTIFY valuesChanged)
  Q_PROPERTY(QString versionLine READ versionLine WRITE setVersionLine NOTIFY valuesChanged)
  // When the dialog was opened, in ms since the epoch; 0: when the model was made.
  Q_PROPERTY(double timestamp READ timestamp WRITE setTimestamp NOTIFY valuesChanged)
  Q_PROPERTY(QString userMessage READ userMessage NOTIFY valuesChanged)
  Q_PROPERTY(QString shownText READ shownText NOTIFY valuesChanged)

 public:
  explicit CoreErrorDialogModel(QObject* parent = nullptr);

  void classBegin() override {}
  void componentComplete() override;
  // Where Copy writes; the container's clipboard when the view is made by QML.
  void setClipboard(std::shared_ptr<network::Clipboard> clipboard) { clipboard_ = std::move(clipboard); }

  QString message() const { return message_; }
  void setMessage(const QString& v);
  QString detail() const { return detail_; }
  void setDetail(const QString& v);
  QVariant hint() const { return hint_; }
  void setHint(const QVariant& v);
  QString versionLine() const { return versionLine_; }
  void setVersionLine(const QString& v);
  double timestamp() const { return timestamp_; }
  void setTimestamp(double v);

  QString userMessage() const;
  QString shownText() const { return coreErrorShownText(message_, detail_); }
  CoreErrorReport report() const;

  // The report to the clipboard, then the confirmation over the dialog.
  Q_INVOKABLE void copy();

 signals:
  void valuesChanged();

 private:
  QString message_;
  QString detail_;
  QVariant hint_;
  QString versionLine_;
  double timestamp_ = 0;
  qint64 madeAt_ = 0;
  std::shared_ptr<network::Clipboard> clipboard_;
};

}  // namespace qirvo::screens
