#pragma once
// What the crash manager and the core transport need of crash reporting: the
// real-time submission of a crash record and the capture of one structured event
// (the core's action panics and its stderr before an exit). Until the hosted
// client exists the app uses RecordingCrashEventReporter, which keeps what it is
// given.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

#include "app/shell/crash/crash_record.h"
#include "app/state/records/record.h"

namespace qirvo::shell {

struct CrashReportAttachment {
  QString fileName;
  QByteArray bytes;
  QString contentType = QStringLiteral("text/plain");
  QString attachmentType = QStringLiteral("event.attachment");
};

struct CrashReportEvent {
  QString level;  // "fatal", "error", ...
  QString logger;
  QString message;
  QStringList fingerprint;
  records::Json contexts = records::Json::object();  // context name -> object
  std::vector<CrashReportAttachment> attachments;
};

class CrashEventReporter {
 public:
  virtual ~CrashEventReporter() = default;
  // Sends a stored crash record at once; may throw (the caller logs it).
  virtual void sendCrashRecord(const CrashRecord& record, const QString& error, const QString& stackTrace,
                               bool recovered) = 0;
  // Captures one event and answers its id; may throw.
  virtual QString captureEvent(const CrashReportEvent& event) = 0;
};

class RecordingCrashEventReporter final : public CrashEventReporter {
 public:
  struct SentRecord {
    CrashRecord record;
    QString error;
    QString stackTrace;
    bool recovered = false;
  };

  void sendCrashRecord(const CrashRecord& record, const QString& error, const QString& stackTrace,
                       bool recovered) override;
  QString captureEvent(const CrashReportEvent& event) override;

  std::vector<SentRecord> sentRecords() const;
  std::vector<CrashReportEvent> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SentRecord> records_;
  std::vector<CrashReportEvent> events_;
};

// A text attachment whose bytes are the sealed form of `content`. It may only be
// attached when `sealed` holds: with sealing off, or without a key, or when
// sealing failed, the text would be the plain content or a useless marker.
struct SealedTextAttachment {
  CrashReportAttachment attachment;
  bool sealed = false;
  // "payload_attachment", "payload_bytes", "encrypted_payload_bytes".
  records::Json attributes = records::Json::object();
};
SealedTextAttachment sealedTextAttachment(const QString& fileName, const QString& content);

}  // namespace qirvo::shell
