#pragma once
// What the crash manager and the core transport need of crash reporting: the
// submission of a crash record and the capture of one structured event (the
// core's action panics and its stderr before an exit). Production uses
// CrashReporter once crash reporting has started; unit tests use
// RecordingCrashEventReporter, which keeps what it is given.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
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

// The id the service never gives: what an event that was not sent answers.
inline constexpr const char* kEmptyCrashEventId = "00000000000000000000000000000000";

struct CrashReportBreadcrumb {
  std::chrono::system_clock::time_point time{};
  QString message;
  QString category;
  QString type = QStringLiteral("default");
  QString level = QStringLiteral("info");  // "fatal", "error", "warning", "info", "debug"
  bool operator==(const CrashReportBreadcrumb&) const = default;
};

// One error carried by an event; its stack trace is the text the app has.
struct CrashReportException {
  QString type;
  QString value;
  QString stackTrace;
};

struct CrashReportEvent {
  QString eventId;  // 32 lower-case hexadecimal digits; empty: the client picks one
  std::optional<std::chrono::system_clock::time_point> time;  // none: when captured
  QString level;  // "fatal", "error", "warning", "info", "debug"
  QString logger;
  QString message;
  QStringList fingerprint;
  records::Json contexts = records::Json::object();  // context name -> object
  std::vector<std::pair<QString, QString>> tags;  // over the scope's, for this event only
  QString userId;                                 // empty: the scope's
  std::vector<CrashReportBreadcrumb> breadcrumbs;
  std::vector<CrashReportException> exceptions;
  std::vector<CrashReportAttachment> attachments;
};

class CrashEventReporter {
 public:
  virtual ~CrashEventReporter() = default;
  // Sends a stored crash record and answers the event id once the service has
  // accepted it, kEmptyCrashEventId when it was not sent or not accepted; may
  // throw (the caller logs it).
  virtual QCoro::Task<QString> sendCrashRecord(CrashRecord record, QString error, QString stackTrace,
                                               bool recovered) = 0;
  // Captures one event and answers its id (delivery goes on in the background);
  // may throw.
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

  // Answers `nextRecordId` (a fresh id when it is empty).
  QCoro::Task<QString> sendCrashRecord(CrashRecord record, QString error, QString stackTrace,
                                       bool recovered) override;
  QString captureEvent(const CrashReportEvent& event) override;

  std::vector<SentRecord> sentRecords() const;
  std::vector<CrashReportEvent> events() const;
  void setNextRecordId(const QString& id);

 private:
  QString nextRecordId_;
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
