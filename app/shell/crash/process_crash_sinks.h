// The process's crash event reporter and crash-report log client, for code
// that starts before crash reporting does (the crash manager, the logger).
// They forward to what crash reporting installs once it runs, and send
// nothing before.
#pragma once

#include <memory>

#include "app/shell/crash/crash_event_reporter.h"
#include "app/shell/logging/crash_report_client.h"

namespace qirvo::shell {

std::shared_ptr<CrashEventReporter> processCrashEventReporter();
std::shared_ptr<CrashReportClient> processCrashReportClient();

// Once crash reporting runs; a later call replaces the targets.
void installProcessCrashSinks(std::shared_ptr<CrashEventReporter> events, std::shared_ptr<CrashReportClient> client);

}  // namespace qirvo::shell
