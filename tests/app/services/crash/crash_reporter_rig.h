/*
 * Gives a test a crash reporter that it fully controls: time moves when the test advances it, the
 * sampling draw is a plain member and deliveries land in a local collector. A test may change the
 * settings, calls start() with a configuration, feeds the client it gets back and then reads the
 * collector. The clock, the recent-log ring and the draw are shared between the fixture and the
 * clients it starts, so a client must not outlive the fixture.
 */
#pragma once
// A crash-reporting client on fake time, its own recent-log ring and a fixed
// sampling draw, sending to a stand-in collector.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>

#include "app/services/crash/crash_reporter.h"
#include "app/services/crash/crash_reporting.h"
#include "app/shell/crash/release_info.h"
#include "app/shell/logging/crash_report_log_output.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "tools/standins/crash/crash_collector.h"

namespace qirvo::shell::test {

class CrashReporterRig : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

  CrashReporterRig() {
    settings.timers = time;
    settings.clock = time;
    settings.random = [this] { return nextDraw; };
    settings.recentLogs = &recent;
    settings.wrapConsole = false;
  }

  // Every event is sent: reporting on, no sampling.
  static CrashReportRuntimeConfig deliverAll() {
    CrashReportRuntimeConfig c;
    c.sampleRate = 1.0;
    c.logSessionSampleRate = 1.0;
    return c;
  }

  std::shared_ptr<CrashReporter> start(const CrashReportRuntimeConfig& config, bool wrapConsole = false,
                                       QString dsn = {}) {
    // Works on a copy, so wrapConsole stays a choice of the single call and the shared settings
    // remain as the test left them.
    CrashReporterSettings s = settings;
    s.wrapConsole = wrapConsole;
    auto reporter = std::make_shared<CrashReporter>(s);
    if (dsn.isEmpty()) dsn = QString::fromStdString(collector.dsn(kKey));
    // 15 is the major version of macOS, low enough for native crash handling to stay on.
    reporter->start(crashReportOptions(config, 15, dsn, sampling));
    return reporter;
  }

  // occurredAt has no zone and is read as local time, so tests convert it before they compare
  // instants.
  CrashRecord record(const QString& id = QStringLiteral("1b4e28ba-2fa1-4d2b-883f-0016d3cca427")) const {
    CrashRecord r;
    r.id = id;
    r.occurredAt = QStringLiteral("2024-01-01T08:00:00.000");
    r.source = QStringLiteral("Zone");
    r.platform = QStringLiteral("macos 15.0 (Desktop)");
    r.appVersion = QStringLiteral("0.17.5");
    r.error = QStringLiteral("Bad state: boom");
    r.stackTrace = QStringLiteral("#0 main\n#1 start");
    r.context = QStringLiteral("mode=stdio-direct");
    return r;
  }

  LogRecord logRecord(AppLogLevel level, const std::string& text) const {
    return LogRecord::make(level, LogMessage(QString::fromStdString(text)), {}, time->wallNow());
  }

  // Delivers what is posted to the event loop, so queued work has run.
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  standins::CrashCollector collector;
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  MemoryLogOutput recent{1000, false};
  CrashReportLogSampling sampling{[] { return std::int64_t(0); }};  // sampled for any rate above 0
  double nextDraw = 0.0;
  CrashReporterSettings settings;
};

}  // namespace qirvo::shell::test
