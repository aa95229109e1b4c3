#pragma once
// The service's ingestion format: an envelope is a JSON header line followed by
// items, each a JSON header line (its type and the payload's length in bytes)
// and the payload.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <vector>

#include "app/shell/crash/crash_event_reporter.h"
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

}  // namespace qirvo::shell
