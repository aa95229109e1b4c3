#pragma once
// The runtime configuration of crash reporting: whether it reports at all, its
// sample rates and limits. It comes from the cache in the secure store at start
// and from the remote configuration later; every configuration that is read,
// written or applied is clamped first.
#include <QString>
#include <cstdint>

#include "app/state/records/record.h"

namespace qirvo::shell {

struct CrashReportRuntimeConfig {
  bool enabled = true;
  QString logLevelMin = QStringLiteral("info");
  double sampleRate = 0.1;
  double tracesSampleRate = 0.01;
  double profilesSampleRate = 1.0;
  double replaySessionSampleRate = 0.01;
  double replayOnErrorSampleRate = 0.1;
  std::int64_t maxBreadcrumbs = 100;
  bool enableLogs = true;
  double logSessionSampleRate = 0.01;
  bool crashLogUploadEnabled = true;
  std::int64_t maxLogLength = 8192;
  std::int64_t maxAttachmentBytes = 16'777'216;

  // Rates into [0, 1] (not a number or infinite: the field's default), the
  // whole numbers into their ranges, the level to one of the known names.
  CrashReportRuntimeConfig clamped() const;

  // All thirteen keys in field order, clamped first.
  records::Json qirvoToJson() const;
  // Lenient, member by member (see crashReportConfigFromJson).
  static CrashReportRuntimeConfig qirvoFromJson(const records::Json& j);

  QIRVO_RECORD(CrashReportRuntimeConfig, enabled, logLevelMin, sampleRate, tracesSampleRate, profilesSampleRate,
               replaySessionSampleRate, replayOnErrorSampleRate, maxBreadcrumbs, enableLogs, logSessionSampleRate,
               crashLogUploadEnabled, maxLogLength, maxAttachmentBytes)
};

inline constexpr std::int64_t kMaxBreadcrumbsLimit = 1000;
inline constexpr std::int64_t kMinLogLength = 256;
inline constexpr std::int64_t kMaxLogLength = 65'536;
inline constexpr std::int64_t kMinAttachmentBytes = 65'536;
inline constexpr std::int64_t kMaxAttachmentBytes = 209'715'200;

// Reads a configuration from a JSON object, each member on its own: a member that
// is missing or of an unusable kind keeps its default, and the result is clamped.
// Anything but an object gives the defaults.
CrashReportRuntimeConfig crashReportConfigFromJson(const records::Json& object);
records::Json crashReportConfigToJson(const CrashReportRuntimeConfig& config);

// The member readers (a missing member is passed as null):
// a JSON boolean, else the fallback;
bool jsonBoolOr(const records::Json& value, bool fallback);
// an integer as it is, another number cut toward zero (held to the 64-bit range),
// a text that is a decimal integer after trimming, else the fallback;
std::int64_t jsonIntOr(const records::Json& value, std::int64_t fallback);
// a number, a text that is a number after trimming, else the fallback;
double jsonDoubleOr(const records::Json& value, double fallback);
// a text that is not empty after trimming, trimmed, else "info";
QString jsonLogLevelMinOr(const records::Json& value);
// trimmed and lower-cased when it names a level (trace ... fatal; "warn" is
// "warning"), else "info".
QString normalizeLogLevelMin(const QString& level);

}  // namespace qirvo::shell
