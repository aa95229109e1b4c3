#pragma once
// The service's ingestion format: an envelope is a JSON header line followed by
// items, each a JSON header line (its type and the payload's length in bytes)
// and the payload.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <utility>
#include <vector>

#include "app/shell/crash/crash_event_reporter.h"
#include "app/shell/logging/crash_report_client.h"
#include "app/state/records/record.h"

namespace qirvo::shell {

class CrashEnvelope {
 public:
  CrashEnvelope(const QString& eventId, const QString& dsn, std::chrono::system_clock::time_point sentAt);

  void addJsonItem(const char* type, const records::Json& payload, records::Json extraHeader = records::Json::object());
  void addAttachment(const CrashReportAttachment& attachment);
  const QByteArray& bytes() const { return bytes_; }

 private:
  void addItem(records::Json header, const QByteArray& payload);
  QByteArray bytes_;
};

// "2024-01-01T08:00:00.000Z".
QString crashReportTimeText(std::chrono::system_clock::time_point time);
// Seconds since the epoch with fractions, the form log items carry.
double crashReportEpochSeconds(std::chrono::system_clock::time_point time);

// The event's payload as the service reads it.
records::Json crashReportEventJson(const CrashReportEvent& event, const QString& release, const QString& dist,
                                   std::chrono::system_clock::time_point capturedAt);

// A structured log line and when it was captured.
struct CrashReportPendingLog {
  CrashReportLogRecord record;
  std::chrono::system_clock::time_point time;
};

// One envelope of log lines: a "log" item whose lines carry the release (when
// there is one), the scope's log attributes and their own integer attributes,
// all under the process's one trace id.
QByteArray crashReportLogEnvelope(const std::vector<CrashReportPendingLog>& logs, const QString& dsn,
                                  const QString& release,
                                  const std::vector<std::pair<QString, QString>>& attributes,
                                  std::chrono::system_clock::time_point sentAt);

}  // namespace qirvo::shell
