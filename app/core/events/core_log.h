#pragma once
// One core log line: the data of a `log` event, and its classified form.
#include <QString>
#include <chrono>
#include <optional>

#include "app/core/protocol/core_protocol.h"
#include "app/state/async/clock.h"

namespace qirvo::core {

using state::LogLevel;

// "2024-01-02 00:05:09.007": the instant in UTC+8.
QString formatCoreLogTime(std::chrono::system_clock::time_point t);

struct Log {
  LogLevel logLevel = LogLevel::info;
  QString payload;
  QString dateTime;

  // Throws records::DecodeError for an unknown level or a payload that is no text;
  // a missing, empty or non-text dateTime is the current time of `clock`.
  static Log fromJson(const Json& j, const async::Clock& clock);
  Json toJson() const;
};

enum class CoreLogKind { normal, pollingNoise, memoryDiagnostic, performanceDiagnostic };

struct CoreLogEntry {
  LogLevel level = LogLevel::info;
  QString payload;  // as received, prefixes included
  QString time;
  CoreLogKind kind = CoreLogKind::normal;
  std::optional<QString> foldKey;  // only for pollingNoise

  static CoreLogEntry fromLog(const Log& log);
  bool isDiagnostic() const {
    return kind == CoreLogKind::memoryDiagnostic || kind == CoreLogKind::performanceDiagnostic;
  }
};

}  // namespace qirvo::core
