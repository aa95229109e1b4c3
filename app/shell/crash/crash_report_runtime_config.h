// The switches and rates of crash reporting as the remote configuration sets
// them; the defaults hold until it does. JSON keys are the feature's sub-keys.
#pragma once

#include <cstdint>
#include <string>

#include "app/state/records/record.h"

namespace qirvo::shell {

struct CrashReportRuntimeConfig {
  bool enabled = true;
  std::string logLevelMin = "info";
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
  std::int64_t maxAttachmentBytes = 16777216;
  QIRVO_RECORD(CrashReportRuntimeConfig, enabled, (logLevelMin, jsonKey("log_level_min")),
               (sampleRate, jsonKey("sample_rate")), (tracesSampleRate, jsonKey("traces_sample_rate")),
               (profilesSampleRate, jsonKey("profiles_sample_rate")),
               (replaySessionSampleRate, jsonKey("replay_session_sample_rate")),
               (replayOnErrorSampleRate, jsonKey("replay_on_error_sample_rate")),
               (maxBreadcrumbs, jsonKey("max_breadcrumbs")), (enableLogs, jsonKey("enable_logs")),
               (logSessionSampleRate, jsonKey("log_session_sample_rate")),
               (crashLogUploadEnabled, jsonKey("crash_log_upload_enabled")), (maxLogLength, jsonKey("max_log_length")),
               (maxAttachmentBytes, jsonKey("max_attachment_bytes")))
};

}  // namespace qirvo::shell
