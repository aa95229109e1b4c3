#include "app/shell/logging/log_record.h"

#include <fmt/format.h>

#include <algorithm>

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

namespace {

constexpr qsizetype kLogTimeMax = 40;

// Writes "2026-12-19 17:59:27.041" to out (room for kLogTimeMax) and gives its
// length. Every line carries one: written digit by digit, it costs less than a
// format string's parse.
qsizetype writeLogTime(char16_t* out, std::chrono::system_clock::time_point time) {
  const CivilTime c = utcPlus8(time);
  if (c.year < 0 || c.year > 9999) {
    char buf[kLogTimeMax];
    const auto end = fmt::format_to_n(buf, sizeof buf, "{}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", c.year, c.month,
                                      c.day, c.hour, c.minute, c.second, c.millisecond);
    const qsizetype n = std::min<qsizetype>(qsizetype(end.out - buf), kLogTimeMax);
    for (qsizetype i = 0; i < n; ++i) out[i] = char16_t(static_cast<unsigned char>(buf[i]));
    return n;
  }
  const auto put = [out](int at, unsigned value, int digits) {
    for (int i = at + digits - 1; i >= at; --i, value /= 10) out[i] = char16_t(u'0' + value % 10);
  };
  put(0, unsigned(c.year), 4);
  out[4] = u'-';
  put(5, c.month, 2);
  out[7] = u'-';
  put(8, c.day, 2);
  out[10] = u' ';
  put(11, c.hour, 2);
  out[13] = u':';
  put(14, c.minute, 2);
  out[16] = u':';
  put(17, c.second, 2);
  out[19] = u'.';
  put(20, c.millisecond, 3);
  return 23;
}

char16_t* copyLatin1(char16_t* out, QLatin1String text) {
  for (char ch : text) *out++ = char16_t(static_cast<unsigned char>(ch));
  return out;
}

char16_t* copyText(char16_t* out, QStringView text) {
  std::copy(text.utf16(), text.utf16() + text.size(), out);
  return out + text.size();
}

}  // namespace

QString formatLogTime(std::chrono::system_clock::time_point time) {
  char16_t buf[kLogTimeMax];
  const qsizetype n = writeLogTime(buf, time);
  return QString(reinterpret_cast<const QChar*>(buf), n);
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
  const QLatin1String levelName(appLogLevelName(level));
  char16_t timeBuf[kLogTimeMax];
  const QStringView timeText =
      r.ownTimeText ? QStringView(*r.ownTimeText) : QStringView(timeBuf, writeLogTime(timeBuf, time));
  // Sized once and written in place: one allocation for the line.
  r.lineText = QString(timeText.size() + 2 + levelName.size() + 2 + r.messageText.size(), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(r.lineText.data());
  out = copyText(out, timeText);
  out = copyLatin1(out, QLatin1String(" ["));
  out = copyLatin1(out, levelName);
  out = copyLatin1(out, QLatin1String("] "));
  copyText(out, r.messageText);
  r.lineUtf8 = r.lineText.toUtf8();
  return r;
}

}  // namespace qirvo::shell
