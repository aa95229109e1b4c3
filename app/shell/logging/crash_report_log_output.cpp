#include "app/shell/logging/crash_report_log_output.h"

#include <QDateTime>

#include "app/shell/crash/process_crash_sinks.h"
#include "app/shell/crash/crash_report_runtime_config.h"

namespace qirvo::shell {

namespace {

std::int64_t microsSinceEpoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// The core writes its own time text ("2024-05-01 10:00:00.000"); a text without a
// zone is read as the machine's local time.
std::optional<std::int64_t> parseOwnTimeMicros(const QString& text) {
  QString iso = text;
  iso.replace(QLatin1Char(' '), QLatin1Char('T'));
  const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed.toMSecsSinceEpoch() * 1000;
}

}  // namespace

CrashReportLogSampling::CrashReportLogSampling(MicrosClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return microsSinceEpoch(std::chrono::system_clock::now()); };
}

bool CrashReportLogSampling::isSampled(double rate) {
  std::lock_guard lock(mutex_);
  if (!decision_) {
    if (rate >= 1)
      decision_ = true;
    else if (!(rate > 0))
      decision_ = false;
    else
      decision_ = double(clock_() % 10'000) / 10'000.0 < rate;
  }
  return *decision_;
}

CrashReportLogSampling& processCrashReportLogSampling() {
  static auto* sampling = new CrashReportLogSampling;
  return *sampling;
}

CrashReportLogLevel crashReportLevelFor(AppLogLevel level) {
  switch (level) {
    case AppLogLevel::trace: return CrashReportLogLevel::trace;
    case AppLogLevel::debug: return CrashReportLogLevel::debug;
    case AppLogLevel::info: return CrashReportLogLevel::info;
    case AppLogLevel::warning: return CrashReportLogLevel::warn;
    case AppLogLevel::error: return CrashReportLogLevel::error;
    case AppLogLevel::fatal: return CrashReportLogLevel::fatal;
  }
  return CrashReportLogLevel::info;
}

CrashReportLogOutput::CrashReportLogOutput(std::shared_ptr<CrashReportClient> client,
                                           CrashReportLogSampling& sampling)
    : client_(client ? std::move(client) : processCrashReportClient()), sampling_(sampling) {}

void CrashReportLogOutput::write(const LogRecord& record) {
  if (record.messageText.isEmpty()) return;
  try {
    if (!client_->isEnabled()) return;
    const CrashReportRuntimeConfig config = client_->runtimeConfig();
    if (!config.enabled || !config.enableLogs) return;
    if (!sampling_.isSampled(config.logSessionSampleRate)) return;
    std::int64_t micros = microsSinceEpoch(record.time);
    if (record.ownTimeText) {
      if (const auto own = parseOwnTimeMicros(*record.ownTimeText)) micros = *own;
    }
    // Made once: each line shares it rather than converting it again.
    static const QString timestampKey = QString::fromLatin1(kTimestampAttribute);
    client_->captureLog(CrashReportLogRecord{crashReportLevelFor(record.level), record.messageText,
                                             {{timestampKey, micros}}});
  } catch (...) {
    // Crash reporting is best effort; a failure here must not stop the other outputs.
  }
}

}  // namespace qirvo::shell
