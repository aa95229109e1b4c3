#include "app/core/events/core_log.h"

#include <QDateTime>
#include <QTimeZone>

namespace qirvo::core {

QString formatCoreLogTime(std::chrono::system_clock::time_point t) {
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const QDateTime shifted = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).addSecs(8 * 3600);
  const QDate d = shifted.date();
  const QTime tm = shifted.time();
  return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
      .arg(d.year())
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(tm.hour(), 2, 10, QLatin1Char('0'))
      .arg(tm.minute(), 2, 10, QLatin1Char('0'))
      .arg(tm.second(), 2, 10, QLatin1Char('0'))
      .arg(tm.msec(), 3, 10, QLatin1Char('0'));
}

Log Log::fromJson(const Json& j, const async::Clock& clock) {
  if (!j.is_object()) throw records::DecodeError(std::string("Log: expected an object, got ") + j.type_name());
  Log log;
  if (auto it = j.find("LogLevel"); it != j.end() && !it->is_null()) {
    const auto level = it->is_string() ? enums::enumFromName<LogLevel>(it->get<std::string>()) : std::nullopt;
    if (!level) throw records::DecodeError("Log.logLevel: unknown level; accepted: " + enums::acceptedJsonNames<LogLevel>());
    log.logLevel = *level;
  }
  if (auto it = j.find("Payload"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw records::DecodeError("Log.payload: expected a text");
    log.payload = QString::fromStdString(it->get<std::string>());
  }
  if (auto it = j.find("dateTime"); it != j.end() && it->is_string() && !it->get<std::string>().empty()) {
    log.dateTime = QString::fromStdString(it->get<std::string>());
  } else {
    log.dateTime = formatCoreLogTime(clock.wallNow());
  }
  return log;
}

Json Log::toJson() const {
  Json j = Json::object();
  j["LogLevel"] = std::string(enums::enumName(logLevel));
  j["Payload"] = payload.toStdString();
  j["dateTime"] = dateTime.toStdString();
  return j;
}

namespace {

std::optional<QString> foldKeyOf(const QString& text) {
  static const QString actionPrefix = QStringLiteral("[ACTION] Received action: method=");
  static const QString appMessagePrefix = QStringLiteral("handleAppMessage: action=");
  if (text.startsWith(actionPrefix)) {
    const QString rest = text.mid(actionPrefix.size());
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    if (comma > 0 && isPollingMethodName(rest.left(comma).toStdString()))
      return QStringLiteral("[ACTION] ") + rest.left(comma);
    return std::nullopt;
  }
  if (text.startsWith(appMessagePrefix) && text.contains(QLatin1String(" result_len="))) {
    const QString rest = text.mid(appMessagePrefix.size());
    const qsizetype cut = rest.indexOf(QLatin1String("-ios#"));
    if (cut > 0 && isPollingMethodName(rest.left(cut).toStdString()))
      return QStringLiteral("[handleAppMessage] ") + rest.left(cut);
  }
  return std::nullopt;
}

}  // namespace

CoreLogEntry CoreLogEntry::fromLog(const Log& log) {
  QString text = log.payload;
  if (text.startsWith(QLatin1String("[persist] "))) text = text.mid(10);
  if (text.startsWith(QLatin1String("[main] "))) text = text.mid(7);
  else if (text.startsWith(QLatin1String("[ne] "))) text = text.mid(5);

  CoreLogEntry e;
  e.level = log.logLevel;
  e.payload = log.payload;
  e.time = log.dateTime;
  auto key = foldKeyOf(text);
  if (text.startsWith(QLatin1String("[Memory-")) || text.startsWith(QLatin1String("[GoMem-"))) {
    e.kind = CoreLogKind::memoryDiagnostic;
  } else if (text.startsWith(QLatin1String("[PERF] Core CPU pprof"))) {
    e.kind = CoreLogKind::performanceDiagnostic;
  } else if (key) {
    e.kind = CoreLogKind::pollingNoise;
    e.foldKey = std::move(key);
  }
  return e;
}

}  // namespace qirvo::core
