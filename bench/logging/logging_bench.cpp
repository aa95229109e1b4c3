// One log line through every output of the full logger (crash report, console,
// rotating file, both rings) against a plain buffered fwrite of the same line.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include <cstdio>

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/console_log_output.h"
#include "app/shell/logging/crash_report_log_output.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/logging/rotating_file_log_output.h"

using namespace qirvo::shell;

namespace {

const QString kTag = QStringLiteral("CORE_EXEC");
const QString kMessage = QStringLiteral("setupConfig 完成 in 12 ms, digest 5f2c9a41, mixed-port 7890");

// Started and sampled, so the forwarding path runs in full; the record is dropped.
class SinkCrashReportClient final : public CrashReportClient {
 public:
  bool isEnabled() const override { return true; }
  CrashReportRuntimeConfig runtimeConfig() const override { return config_; }
  void captureLog(const CrashReportLogRecord& record) override { benchmark::DoNotOptimize(record.body.size()); }

 private:
  const CrashReportRuntimeConfig config_ =
      CrashReportRuntimeConfig{}.with(&CrashReportRuntimeConfig::logSessionSampleRate, 1.0);
};

// The console goes to a buffered /dev/null so the terminal does not set the pace.
std::FILE* devNull() {
  static std::FILE* f = [] {
    std::FILE* f = std::fopen("/dev/null", "w");
    std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
    return f;
  }();
  return f;
}

void BM_AppLoggerAllOutputs(benchmark::State& state) {
  QTemporaryDir dir;
  CrashReportLogSampling sampling;
  AppLogger logger(
      {std::make_shared<CrashReportLogOutput>(std::make_shared<SinkCrashReportClient>(), sampling),
       std::make_shared<ConsoleLogOutput>([](const QByteArray& t) {
         std::fwrite(t.constData(), 1, size_t(t.size()), devNull());
         std::fputc('\n', devNull());
       }),
       std::make_shared<RotatingFileLogOutput>(RotatingFileSettings{dir.path(), 1'048'576, 10, systemLogClock()}),
       std::make_shared<MemoryLogOutput>(2000, true), std::make_shared<MemoryLogOutput>(1000, false)});
  logger.init();
  for (auto _ : state) logger.tagInfo(kTag, kMessage);
  QCoreApplication::processEvents();  // deliver the coalesced ring notifications
  state.SetItemsProcessed(state.iterations());
}

void BM_BaselineBufferedFwrite(benchmark::State& state) {
  QTemporaryDir dir;
  std::FILE* f = std::fopen(QDir(dir.path()).filePath("baseline.log").toLocal8Bit().constData(), "a");
  std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
  const QByteArray line = (QStringLiteral("2026-12-19 17:59:27.041 [INFO] [") + kTag + QStringLiteral("] ") + kMessage + '\n').toUtf8();
  for (auto _ : state) std::fwrite(line.constData(), 1, size_t(line.size()), f);
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BaselineBufferedFwrite);
BENCHMARK(BM_AppLoggerAllOutputs);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(argc, argv, {{"BM_AppLoggerAllOutputs", "BM_BaselineBufferedFwrite", "at most 5x", true}});
}
