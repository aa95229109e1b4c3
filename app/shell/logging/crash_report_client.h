#pragma once
// What logging needs of the crash-reporting client: whether it runs, the log
// switches of the configuration in force, and its structured log. Implementations
// must accept calls from any thread.
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace qirvo::shell {

enum class CrashReportLogLevel { trace, debug, info, warn, error, fatal };

struct CrashReportLogRecord {
  CrashReportLogLevel level = CrashReportLogLevel::info;
  QString body;
  std::vector<std::pair<QString, std::int64_t>> integerAttributes;
  bool operator==(const CrashReportLogRecord&) const = default;
};

// The log-related fields of the runtime configuration in force.
struct CrashReportLogSettings {
  bool enabled = true;
  bool enableLogs = true;
  double logSessionSampleRate = 0.01;
};

class CrashReportClient {
 public:
  virtual ~CrashReportClient() = default;
  // True once the client has been started.
  virtual bool isEnabled() const = 0;
  virtual CrashReportLogSettings logSettings() const = 0;
  virtual void captureLog(const CrashReportLogRecord& record) = 0;
};

// Stands in until crash reporting is started: never enabled, captures nothing.
class InactiveCrashReportClient final : public CrashReportClient {
 public:
  bool isEnabled() const override { return false; }
  CrashReportLogSettings logSettings() const override { return {}; }
  void captureLog(const CrashReportLogRecord&) override {}
};

}  // namespace qirvo::shell
