#include "app/shell/logging/log_record.h"

#include <fmt/format.h>

namespace qirvo::shell {

namespace {

struct CivilTime {
  int year;
  unsigned month, day, hour, minute, second, millisecond;
};

CivilTime utcPlus8(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto shifted = time_point_cast<milliseconds>(time) + hours(8);
  const auto day = floor<days>(shifted);
  const year_month_day ymd{day};
  const auto ms = (shifted - day).count();  // milliseconds into the day, >= 0
  return CivilTime{int(ymd.year()),
                   unsigned(ymd.month()),
                   unsigned(ymd.day()),
                   unsigned(ms / 3'600'000),
                   unsigned(ms / 60'000 % 60),
                   unsigned(ms / 1000 % 60),
                   unsigned(ms % 1000)};
}

}  // namespace

const char* appLogLevelName(AppLogLevel level) {
  switch (level) {
    case AppLogLevel::trace: return "TRACE";
    case AppLogLevel::debug: return "DEBUG";
    case AppLogLevel::info: return "INFO";
    case AppLogLevel::warning: return "WARNING";
    case AppLogLevel::error: return "ERROR";
    case AppLogLevel::fatal: return "FATAL";
  }
  return "INFO";
}

LogClock systemLogClock() {
  return [] { return std::chrono::system_clock::now(); };
}

QString LogMessage::text() const {
  if (const auto* s = std::get_if<QString>(&value_)) return *s;
  return std::get<TimedLogMessage>(value_).toString();
}

std::optional<QString> LogMessage::ownTimeText() const {
  if (const auto* t = std::get_if<TimedLogMessage>(&value_); t && !t->timeText.isEmpty()) return t->timeText;
  return std::nullopt;
}

QString formatLogTime(std::chrono::system_clock::time_point time) {
  const CivilTime c = utcPlus8(time);
  char buf[40];
  const auto end = fmt::format_to_n(buf, sizeof buf, "{}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", c.year, c.month,
                                    c.day, c.hour, c.minute, c.second, c.millisecond);
  return QString::fromLatin1(buf, int(end.out - buf));
}

QString logFileNameFor(std::chrono::system_clock::time_point time) {
  const CivilTime c = utcPlus8(time);
  return QString::fromStdString(fmt::format("{}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}+08-00.log", c.year, c.month,
                                            c.day, c.hour, c.minute, c.second, c.millisecond));
}

LogRecord LogRecord::make(AppLogLevel level, const LogMessage& message, const QString& stackTrace,
                          std::chrono::system_clock::time_point time) {
  LogRecord r;
  r.level = level;
  r.time = time;
  r.messageText = message.text().trimmed();
  r.ownTimeText = message.ownTimeText();
  r.stackTrace = stackTrace.trimmed();
  if (r.messageText.isEmpty()) return r;
  const QString timeText = r.ownTimeText ? *r.ownTimeText : formatLogTime(time);
  r.lineText = timeText + QLatin1String(" [") + QLatin1String(appLogLevelName(level)) + QLatin1String("] ") +
               r.messageText;
  r.lineUtf8 = r.lineText.toUtf8();
  return r;
}

}  // namespace qirvo::shell
