#pragma once
#include <mutex>
#include <vector>

#include "app/shell/logging/crash_report_client.h"

namespace qirvo::test {

// Records what the logger forwards; the test sets whether it runs and its configuration.
class FakeCrashReportClient : public shell::CrashReportClient {
 public:
  bool enabled = true;
  shell::CrashReportRuntimeConfig config = shell::CrashReportRuntimeConfig{}.with(
      &shell::CrashReportRuntimeConfig::logSessionSampleRate, 1.0);

  bool isEnabled() const override { return enabled; }
  shell::CrashReportRuntimeConfig runtimeConfig() const override { return config; }
  void captureLog(const shell::CrashReportLogRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  std::vector<shell::CrashReportLogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<shell::CrashReportLogRecord> records_;
};

}  // namespace qirvo::test
