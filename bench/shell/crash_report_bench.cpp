// One log line through the full set of logger outputs with forwarding to the
// crash-reporting client on (started, sampled, the line batched for sending)
// against the same logger with forwarding off.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

#include "app/services/crash/crash_reporter.h"
#include "app/services/crash/crash_reporting.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/console_log_output.h"
#include "app/shell/logging/crash_report_log_output.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/logging/rotating_file_log_output.h"
#include "bench/support/ratio_reporter.h"

using namespace qirvo::shell;

namespace {

const QString kTag = QStringLiteral("CORE_EXEC");
const QString kMessage = QStringLiteral("setupConfig 完成 in 12 ms, digest 5f2c9a41, mixed-port 7890");

std::FILE* devNull() {
  static std::FILE* f = [] {
    std::FILE* f = std::fopen("/dev/null", "w");
    std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
    return f;
  }();
  return f;
}

void runLogger(benchmark::State& state, std::shared_ptr<CrashReportClient> client) {
  QTemporaryDir dir;
  CrashReportLogSampling sampling([] { return std::int64_t(0); });
  AppLogger logger({std::make_shared<CrashReportLogOutput>(std::move(client), sampling),
                    std::make_shared<ConsoleLogOutput>([](const QByteArray& t) {
                      std::fwrite(t.constData(), 1, size_t(t.size()), devNull());
                      std::fputc('\n', devNull());
                    }),
                    std::make_shared<RotatingFileLogOutput>(
                        RotatingFileSettings{dir.path(), 1'048'576, 10, systemLogClock()}),
                    std::make_shared<MemoryLogOutput>(2000, true), std::make_shared<MemoryLogOutput>(1000, false)});
  logger.init();
  std::int64_t n = 0;
  for (auto _ : state) {
    logger.tagInfo(kTag, kMessage);
    // The batches leave on the event loop, as they would between frames.
    if (++n % 256 == 0) QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  state.SetItemsProcessed(state.iterations());
}

void BM_LogLineForwardingOff(benchmark::State& state) { runLogger(state, std::make_shared<InactiveCrashReportClient>()); }

void BM_LogLineForwardingOn(benchmark::State& state) {
  CrashReporterSettings settings;
  settings.wrapConsole = false;
  auto reporter = std::make_shared<CrashReporter>(settings);
  CrashReportLogSampling always([] { return std::int64_t(0); });
  CrashReportRuntimeConfig config;
  config.logSessionSampleRate = 1.0;
  // Nobody listens at this address: the batches fail at once and stay off the machine.
  reporter->start(crashReportOptions(config, 15, QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/2"),
                                     always));
  runLogger(state, reporter);
  reporter->close();
}

BENCHMARK(BM_LogLineForwardingOff);
BENCHMARK(BM_LogLineForwardingOn);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(argc, argv, {{"BM_LogLineForwardingOn", "BM_LogLineForwardingOff", "", true}});
}
