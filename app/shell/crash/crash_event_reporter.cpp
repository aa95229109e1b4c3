#include "app/shell/crash/crash_event_reporter.h"

#include <QUuid>

#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::shell {

QCoro::Task<QString> RecordingCrashEventReporter::sendCrashRecord(CrashRecord record, QString error,
                                                                  QString stackTrace, bool recovered) {
  QString id;
  {
    std::lock_guard lock(mutex_);
    records_.push_back({record, error, stackTrace, recovered});
    id = nextRecordId_.isEmpty() ? QUuid::createUuid().toString(QUuid::Id128) : nextRecordId_;
  }
  co_return id;
}

void RecordingCrashEventReporter::setNextRecordId(const QString& id) {
  std::lock_guard lock(mutex_);
  nextRecordId_ = id;
}

QString RecordingCrashEventReporter::captureEvent(const CrashReportEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
  return QUuid::createUuid().toString(QUuid::Id128);
}

std::vector<RecordingCrashEventReporter::SentRecord> RecordingCrashEventReporter::sentRecords() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<CrashReportEvent> RecordingCrashEventReporter::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

SealedTextAttachment sealedTextAttachment(const QString& fileName, const QString& content) {
  SealedTextAttachment out;
  const QString stored = SensitiveValue(content).toString();
  out.attachment.fileName = fileName;
  out.attachment.bytes = stored.toUtf8();
  out.sealed = stored.startsWith(QLatin1String("<<SENSITIVE:")) &&
               stored != QLatin1String("<<SENSITIVE:(no key)>>") &&
               stored != QLatin1String("<<SENSITIVE:(encrypt failed)>>");
  out.attributes["payload_attachment"] = fileName.toStdString();
  out.attributes["payload_bytes"] = content.toUtf8().size();
  out.attributes["encrypted_payload_bytes"] = out.attachment.bytes.size();
  return out;
}

}  // namespace qirvo::shell
