#include "app/shell/crash/crash_report_runtime_config.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace qirvo::shell {

namespace {

const CrashReportRuntimeConfig kDefaults;

double clampRate(double rate, double fallback) {
  if (!std::isfinite(rate)) return fallback;
  return std::clamp(rate, 0.0, 1.0);
}

std::optional<QByteArray> trimmedText(const records::Json& value) {
  if (!value.is_string()) return std::nullopt;
  return QByteArray::fromStdString(value.get_ref<const std::string&>()).trimmed();
}

// A whole double cut toward zero; values beyond the 64-bit range stop at its ends
// (the range is checked before the conversion, which would be undefined).
std::int64_t truncateToInt64(double v) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(v)) return 0;
  if (v >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

const records::Json& member(const records::Json& object, const char* key) {
  static const records::Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace

bool jsonBoolOr(const records::Json& value, bool fallback) { return value.is_boolean() ? value.get<bool>() : fallback; }

std::int64_t jsonIntOr(const records::Json& value, std::int64_t fallback) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                        : std::int64_t(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return truncateToInt64(value.get<double>());
  const auto text = trimmedText(value);
  if (!text || text->isEmpty()) return fallback;
  // Decimal digits with an optional sign only (no hexadecimal, no blanks inside).
  const qsizetype digitsFrom = (text->front() == '+' || text->front() == '-') ? 1 : 0;
  if (digitsFrom == text->size()) return fallback;
  for (qsizetype i = digitsFrom; i < text->size(); ++i) {
    if (text->at(i) < '0' || text->at(i) > '9') return fallback;
  }
  bool ok = false;
  const qlonglong parsed = text->toLongLong(&ok, 10);
  return ok ? parsed : fallback;
}

double jsonDoubleOr(const records::Json& value, double fallback) {
  if (value.is_number()) return value.get<double>();
  const auto text = trimmedText(value);
  if (!text || text->isEmpty()) return fallback;
  // Qt's reading ignores the process locale (a decimal point, whatever LC_NUMERIC says).
  bool ok = false;
  const double parsed = text->toDouble(&ok);
  return ok ? parsed : fallback;
}

QString jsonLogLevelMinOr(const records::Json& value) {
  const auto text = trimmedText(value);
  if (!text || text->isEmpty()) return QStringLiteral("info");
  return QString::fromUtf8(*text);
}

QString normalizeLogLevelMin(const QString& level) {
  QString normal = level.trimmed().toLower();
  // The reporting levels name it "warning"; the short form means the same.
  if (normal == QStringLiteral("warn")) normal = QStringLiteral("warning");
  static const QStringList kLevels = {QStringLiteral("trace"),   QStringLiteral("debug"), QStringLiteral("info"),
                                      QStringLiteral("warning"), QStringLiteral("error"), QStringLiteral("fatal")};
  return kLevels.contains(normal) ? normal : QStringLiteral("info");
}

CrashReportRuntimeConfig CrashReportRuntimeConfig::clamped() const {
  CrashReportRuntimeConfig c = *this;
  c.logLevelMin = normalizeLogLevelMin(logLevelMin);
  c.sampleRate = clampRate(sampleRate, kDefaults.sampleRate);
  c.tracesSampleRate = clampRate(tracesSampleRate, kDefaults.tracesSampleRate);
  c.profilesSampleRate = clampRate(profilesSampleRate, kDefaults.profilesSampleRate);
  c.replaySessionSampleRate = clampRate(replaySessionSampleRate, kDefaults.replaySessionSampleRate);
  c.replayOnErrorSampleRate = clampRate(replayOnErrorSampleRate, kDefaults.replayOnErrorSampleRate);
  c.logSessionSampleRate = clampRate(logSessionSampleRate, kDefaults.logSessionSampleRate);
  c.maxBreadcrumbs = std::clamp<std::int64_t>(maxBreadcrumbs, 0, kMaxBreadcrumbsLimit);
  c.maxLogLength = std::clamp(maxLogLength, kMinLogLength, kMaxLogLength);
  c.maxAttachmentBytes = std::clamp(maxAttachmentBytes, kMinAttachmentBytes, kMaxAttachmentBytes);
  return c;
}

CrashReportRuntimeConfig crashReportConfigFromJson(const records::Json& object) {
  auto m = [&](const char* key) -> const records::Json& { return member(object, key); };
  CrashReportRuntimeConfig c;
  c.enabled = jsonBoolOr(m("enabled"), kDefaults.enabled);
  c.logLevelMin = jsonLogLevelMinOr(m("log_level_min"));
  c.sampleRate = jsonDoubleOr(m("sample_rate"), kDefaults.sampleRate);
  c.tracesSampleRate = jsonDoubleOr(m("traces_sample_rate"), kDefaults.tracesSampleRate);
  c.profilesSampleRate = jsonDoubleOr(m("profiles_sample_rate"), kDefaults.profilesSampleRate);
  c.replaySessionSampleRate = jsonDoubleOr(m("replay_session_sample_rate"), kDefaults.replaySessionSampleRate);
  c.replayOnErrorSampleRate = jsonDoubleOr(m("replay_on_error_sample_rate"), kDefaults.replayOnErrorSampleRate);
  c.maxBreadcrumbs = jsonIntOr(m("max_breadcrumbs"), kDefaults.maxBreadcrumbs);
  c.enableLogs = jsonBoolOr(m("enable_logs"), kDefaults.enableLogs);
  c.logSessionSampleRate = jsonDoubleOr(m("log_session_sample_rate"), kDefaults.logSessionSampleRate);
  c.crashLogUploadEnabled = jsonBoolOr(m("crash_log_upload_enabled"), kDefaults.crashLogUploadEnabled);
  c.maxLogLength = jsonIntOr(m("max_log_length"), kDefaults.maxLogLength);
  c.maxAttachmentBytes = jsonIntOr(m("max_attachment_bytes"), kDefaults.maxAttachmentBytes);
  return c.clamped();
}

records::Json crashReportConfigToJson(const CrashReportRuntimeConfig& config) {
  const CrashReportRuntimeConfig c = config.clamped();
  records::Json j = records::Json::object();
  j["enabled"] = c.enabled;
  j["log_level_min"] = c.logLevelMin.toStdString();
  j["sample_rate"] = c.sampleRate;
  j["traces_sample_rate"] = c.tracesSampleRate;
  j["profiles_sample_rate"] = c.profilesSampleRate;
  j["replay_session_sample_rate"] = c.replaySessionSampleRate;
  j["replay_on_error_sample_rate"] = c.replayOnErrorSampleRate;
  j["max_breadcrumbs"] = c.maxBreadcrumbs;
  j["enable_logs"] = c.enableLogs;
  j["log_session_sample_rate"] = c.logSessionSampleRate;
  j["crash_log_upload_enabled"] = c.crashLogUploadEnabled;
  j["max_log_length"] = c.maxLogLength;
  j["max_attachment_bytes"] = c.maxAttachmentBytes;
  return j;
}

records::Json CrashReportRuntimeConfig::qirvoToJson() const { return crashReportConfigToJson(*this); }

CrashReportRuntimeConfig CrashReportRuntimeConfig::qirvoFromJson(const records::Json& j) {
  return crashReportConfigFromJson(j);
}

}  // namespace qirvo::shell
