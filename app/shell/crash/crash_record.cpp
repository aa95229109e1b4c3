#include "app/shell/crash/crash_record.h"

#include <QDateTime>
#include <QTimeZone>

namespace qirvo::shell {

namespace {

QString jsonText(const records::Json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(v.dump(-1, ' ', false, records::Json::error_handler_t::replace));
}

QString requiredText(const records::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return jsonText(*it);
}

std::optional<QString> optionalText(const records::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return jsonText(*it);
}

records::Json optionalJson(const std::optional<QString>& v) {
  if (!v) return nullptr;
  return v->toStdString();
}

}  // namespace

records::Json CrashRecord::qirvoToJson() const {
  records::Json j = records::Json::object();
  j["id"] = id.toStdString();
  j["occurred_at"] = occurredAt.toStdString();
  j["source"] = source.toStdString();
  j["platform"] = platform.toStdString();
  j["app_version"] = appVersion.toStdString();
  j["context"] = optionalJson(context);
  j["error"] = error.toStdString();
  j["stack_trace"] = optionalJson(stackTrace);
  j["acknowledged_at"] = optionalJson(acknowledgedAt);
  records::Json logs = records::Json::array();
  for (const auto& line : runtimeLogs) logs.push_back(line.toStdString());
  j["runtime_logs"] = std::move(logs);
  return j;
}

CrashRecord CrashRecord::qirvoFromJson(const records::Json& j) {
  CrashRecord r;
  if (!j.is_object()) return r;
  r.id = requiredText(j, "id");
  r.occurredAt = requiredText(j, "occurred_at");
  r.source = requiredText(j, "source");
  r.platform = requiredText(j, "platform");
  r.appVersion = requiredText(j, "app_version");
  r.error = requiredText(j, "error");
  r.stackTrace = optionalText(j, "stack_trace");
  r.context = optionalText(j, "context");
  r.acknowledgedAt = optionalText(j, "acknowledged_at");
  std::vector<QString> logs;
  if (auto it = j.find("runtime_logs"); it != j.end() && it->is_array()) {
    for (const auto& e : *it) logs.push_back(jsonText(e));
  }
  r.runtimeLogs = records::List<QString>(std::move(logs));
  return r;
}

QString crashTimeText(std::chrono::system_clock::time_point time) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const qint64 ms = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
  const int extraMicros = static_cast<int>(micros - ms * 1000);
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
  QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (extraMicros != 0) text += QStringLiteral("%1").arg(extraMicros, 3, 10, QLatin1Char('0'));
  return text;
}

}  // namespace qirvo::shell
