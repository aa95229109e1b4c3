// What the crash page and the runtime crash dialog show of a crash record: its
// JSON text as crash_log.json holds it, copied as plain text.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/shell/crash/crash_record.h"

namespace qirvo::network {
class Clipboard;
}

namespace qirvo::shell {

// The record's JSON object, two spaces per level, keys in the file's order.
QString crashRecordReportText(const CrashRecord& record);

// The only page of the crash-recovery start: the report, copy, and continue.
class CrashReportPageModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString reportText READ reportText CONSTANT)
 public:
  // clipboard: none is the system's.
  CrashReportPageModel(QString reportText, std::function<void()> onContinue,
                       std::shared_ptr<network::Clipboard> clipboard = nullptr, QObject* parent = nullptr);
  ~CrashReportPageModel() override;
  QString reportText() const { return reportText_; }
  Q_INVOKABLE void copy();
  // Runs the continue action once; a second press does nothing.
  Q_INVOKABLE void acknowledgeAndContinue();

 signals:
  // The confirmation to show after a copy.
  void copied(const QString& confirmation);

 private:
  QString reportText_;
  std::function<void()> onContinue_;
  std::shared_ptr<network::Clipboard> clipboard_;
};

}  // namespace qirvo::shell
