// The worst lateness of a 16 ms UI timer while a downloaded 1 MiB page is
// matched against a pattern that backtracks at every position, against the
// same timer on an idle loop for as long. The match runs on a worker, so the
// loop should hardly notice it: its worst lateness stays well under one tick
// (the "worst_ms" counter), where a match on the loop itself would hold a tick
// for the whole one-second search.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

#include "app/services/antilost/anti_lost_handler.h"
#include "bench/support/ratio_reporter.h"

namespace {

using namespace std::chrono_literals;
using namespace qirvo::services;

constexpr int kTickMs = 16;
constexpr auto kSearch = 1000ms;  // the search's own deadline

// Runs the event loop until `loop.quit()`, a 16 ms timer ticking; the worst
// delay of a tick past its period, in seconds.
double worstLateness(QEventLoop& loop) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, worst = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last - qint64(kTickMs) * 1'000'000);
    last = now;
  });
  tick.start(kTickMs);
  loop.exec();
  return double(std::max<qint64>(worst, 1000)) / 1e9;  // at least 1 µs: a ratio needs a denominator
}

void reportLateness(benchmark::State& state, double worstSeconds) {
  state.SetIterationTime(worstSeconds);
  state.counters["worst_ms"] = std::max(state.counters["worst_ms"].value, worstSeconds * 1e3);
}

const QString& page() {
  static const QString p(1024 * 1024, QLatin1Char('a'));
  return p;
}

void BM_IdleLoop(benchmark::State& state) {
  for (auto _ : state) {
    QEventLoop loop;
    QTimer::singleShot(kSearch, &loop, &QEventLoop::quit);
    reportLateness(state, worstLateness(loop));
  }
}

void BM_LoopDuringCatastrophicMatch(benchmark::State& state) {
  DiscoverySettings settings;
  settings.patternSearchDeadline = kSearch;
  HtmlParseAntiLostHandler handler(AntiLostContext{"sdk-bench", nullptr, nullptr, settings});
  for (auto _ : state) {
    QEventLoop loop;
    auto search = [&]() -> QCoro::Task<void> {
      QString body = page();
      QString pattern = QStringLiteral("(a|a){0,20}(?=b)");
      co_await handler.extractPayload(std::move(body), std::move(pattern));
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    };
    auto running = search();
    reportLateness(state, worstLateness(loop));
  }
}

BENCHMARK(BM_IdleLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopDuringCatastrophicMatch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv, {{"BM_LoopDuringCatastrophicMatch", "BM_IdleLoop", "worst lateness under one 16 ms tick"}});
}
