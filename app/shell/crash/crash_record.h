#pragma once
// One captured error as it is stored in crash_log.json and sent to crash
// reporting. The fields are declared in their historical order; the JSON object
// puts `context` before `error`, so the JSON form is written by hand.
#include <QString>
#include <optional>

#include "app/state/records/record.h"

namespace qirvo::shell {

struct CrashRecord {
  QString id;
  QString occurredAt;
  QString source;
  QString platform;
  QString appVersion;
  QString error;
  std::optional<QString> stackTrace;
  std::optional<QString> context;
  std::optional<QString> acknowledgedAt;
  records::List<QString> runtimeLogs;

  bool isAcknowledged() const { return acknowledgedAt && !acknowledgedAt->isEmpty(); }
  CrashRecord withAcknowledgedAt(const QString& time) const {
    return with(&CrashRecord::acknowledgedAt, std::optional<QString>(time));
  }

  // Keys in the order of crash_log.json.
  records::Json qirvoToJson() const;
  // Lenient: every text field takes the text form of whatever it holds; a
  // missing or null key gives the empty text (or none for the optional ones).
  static CrashRecord qirvoFromJson(const records::Json& j);

  QIRVO_RECORD(CrashRecord, id, occurredAt, source, platform, appVersion, error, stackTrace, context,
               acknowledgedAt, runtimeLogs)
};

// "2024-01-01T08:00:00.000" (local time, milliseconds; microseconds appended
// when they are not zero), the time form of records and runtime log lines.
QString crashTimeText(std::chrono::system_clock::time_point time);

}  // namespace qirvo::shell
