#pragma once
// The app's log levels, the message forms a caller may pass, and the record every
// output receives: one event with its texts formatted once.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "app/state/enums/shell_enums.h"

namespace qirvo::shell {

using state::AppLogLevel;

// "TRACE", "DEBUG", ... as written in every text output.
const char* appLogLevelName(AppLogLevel level);

using LogClock = std::function<std::chrono::system_clock::time_point()>;
LogClock systemLogClock();

// A line that brings its own time stamp (the VPN core's log): the text is already
// tagged, the time text is the core's own and may be empty.
struct TimedLogMessage {
  QString text;
  QString timeText;
  QString toString() const { return text; }
};

// What a caller logs: plain text or a timed line.
class LogMessage {
 public:
  LogMessage(const QString& text) : value_(text) {}
  LogMessage(QString&& text) : value_(std::move(text)) {}
  LogMessage(const char* text) : value_(QString::fromUtf8(text)) {}
  LogMessage(const TimedLogMessage& timed) : value_(timed) {}

  QString text() const;
  // The time text of a timed message, when it has a non-empty one.
  std::optional<QString> ownTimeText() const;

 private:
  std::variant<QString, TimedLogMessage> value_;
};

// "2026-12-19 17:59:27.041": the instant in UTC+8, whatever the machine's zone.
QString formatLogTime(std::chrono::system_clock::time_point time);
// "2026-12-19T17-59-27-041+08-00.log"
QString logFileNameFor(std::chrono::system_clock::time_point time);

// One event as the outputs see it. An event whose message text is empty is
// dropped before any output runs.
struct LogRecord {
  AppLogLevel level = AppLogLevel::info;
  std::chrono::system_clock::time_point time;
  QString messageText;   // trimmed
  QString lineText;      // time text, " [LEVEL] ", message text
  QByteArray lineUtf8;   // lineText in UTF-8
  QString stackTrace;    // trimmed; empty when the event has none
  std::optional<QString> ownTimeText;  // a timed message's own time text

  static LogRecord make(AppLogLevel level, const LogMessage& message, const QString& stackTrace,
                        std::chrono::system_clock::time_point time);
};

}  // namespace qirvo::shell
