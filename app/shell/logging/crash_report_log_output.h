#pragma once
// Forwards log events to the crash-reporting client's structured log, for the
// processes that are sampled for logs.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/shell/logging/crash_report_client.h"
#include "app/shell/logging/log_output.h"

namespace qirvo::shell {

// The once-per-process decision whether this process's log lines are forwarded.
// It is taken at the first need and kept; later rate changes wait for the next start.
class CrashReportLogSampling {
 public:
  using MicrosClock = std::function<std::int64_t()>;  // microseconds since the epoch
  explicit CrashReportLogSampling(MicrosClock clock = {});
  bool isSampled(double logSessionSampleRate);

 private:
  MicrosClock clock_;
  std::mutex mutex_;
  std::optional<bool> decision_;
};

CrashReportLogSampling& processCrashReportLogSampling();

CrashReportLogLevel crashReportLevelFor(AppLogLevel level);

class CrashReportLogOutput : public LogOutput {
 public:
  // Without a client: the process's, which forwards to crash reporting once it
  // has started.
  CrashReportLogOutput(std::shared_ptr<CrashReportClient> client, CrashReportLogSampling& sampling);
  void write(const LogRecord& record) override;

  static constexpr const char* kTimestampAttribute = "app.log.timestamp_micros";

 private:
  std::shared_ptr<CrashReportClient> client_;
  CrashReportLogSampling& sampling_;
};

}  // namespace qirvo::shell
