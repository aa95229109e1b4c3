#pragma once
// What logging needs of the crash-reporting client: whether it runs, the runtime
// configuration in force, and its structured log. Implementations
// must accept calls from any thread.
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/shell/crash/crash_report_runtime_config.h"

namespace qirvo::shell {

enum class CrashReportLogLevel { trace, debug, info, warn, error, fatal };

struct CrashReportLogRecord {
  CrashReportLogLevel level = CrashReportLogLevel::info;
  QString body;
  std::vector<std::pair<QString, std::int64_t>> integerAttributes;
  bool operator==(const CrashReportLogRecord&) const = default;
};

class CrashReportClient {
 public:
  virtual ~CrashReportClient() = default;
  // True once the client has been started.
  virtual bool isEnabled() const = 0;
  // The runtime configuration in force (clamped when it was attached).
  virtual CrashReportRuntimeConfig runtimeConfig() const = 0;
  virtual void captureLog(const CrashReportLogRecord& record) = 0;
};

// Stands in until crash reporting is started: never enabled, captures nothing.
class InactiveCrashReportClient final : public CrashReportClient {
 public:
  bool isEnabled() const override { return false; }
  CrashReportRuntimeConfig runtimeConfig() const override { return {}; }
  void captureLog(const CrashReportLogRecord&) override {}
};

}  // namespace qirvo::shell
