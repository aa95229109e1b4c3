// Round trips through CoreClient against a bare pipe: both sides talk to `cat`,
// which echoes every request line; an echoed request parses as a reply with the
// same id, so the ratio is the cost of the client and transport alone. The bare
// pipe lets QProcess pack the lines in flight into one write; a third run puts
// the lines straight into the transport's own stdin pipe, which writes the
// lines of one burst together, without the client around it.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/core/events/core_event_dispatcher.h"
#include "app/core/process/core_stdin_pipe.h"
#include "app/core/process/stdio_process_core.h"
#include "app/platform/child_process.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/state/async/timer_factory.h"

using namespace qirvo;

namespace {

constexpr int kRoundTrips = 10000;

QString catPath() { return QStandardPaths::findExecutable(QStringLiteral("cat")); }

template <typename Pred>
void spin(Pred done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Drives kRoundTrips getIsInit lines through an echoing child, with up to inFlight
// unanswered, each line given to `write` (newline included).
template <typename Write>
void echoRoundTrips(benchmark::State& state, QProcess& cat, int inFlight, Write write) {
  QByteArray buffer;
  int received = 0;
  QObject::connect(&cat, &QProcess::readyReadStandardOutput, [&] {
    buffer += cat.readAllStandardOutput();
    qsizetype start = 0, nl;
    while ((nl = buffer.indexOf('\n', start)) >= 0) {
      // The same work per line as a reply needs at least: decode and find its id.
      auto j = nlohmann::json::parse(buffer.constData() + start, buffer.constData() + nl);
      benchmark::DoNotOptimize(j["id"]);
      ++received;
      start = nl + 1;
    }
    buffer.remove(0, start);
  });
  for (auto _ : state) {
    received = 0;
    int sent = 0;
    while (sent < kRoundTrips || received < kRoundTrips) {
      while (sent < kRoundTrips && sent - received < inFlight) {
        write(core::encodeActionLine(
                  {core::ActionMethod::getIsInit, {}, "getIsInit#" + std::to_string(sent) + "abcdefgh", true}) +
              "\n");
        ++sent;
      }
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  QObject::disconnect(&cat, &QProcess::readyReadStandardOutput, nullptr, nullptr);
}

void BM_BaselineBarePipe(benchmark::State& state) {
  const int inFlight = static_cast<int>(state.range(0));
  QProcess cat;
  platform::prepareChildProcess(cat);
  cat.start(catPath(), {});
  cat.waitForStarted();
  echoRoundTrips(state, cat, inFlight, [&](const std::string& line) { cat.write(line.c_str()); });
  cat.closeWriteChannel();
  cat.waitForFinished();
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

// The same echo through the transport's stdin pipe alone: the floor for the
// transport, next to QProcess's buffering above.
void BM_TransportPipeAlone(benchmark::State& state) {
  const int inFlight = static_cast<int>(state.range(0));
  QProcess cat;
  platform::prepareChildProcess(cat);
  core::CoreStdinPipe stdinPipe;
  stdinPipe.attachAsStdin(cat);
  cat.start(catPath(), {});
  stdinPipe.releaseChildEnd();
  cat.waitForStarted();
  stdinPipe.setPeer(cat.processId());
  echoRoundTrips(state, cat, inFlight,
                 [&](const std::string& line) { stdinPipe.write(QByteArray::fromStdString(line)); });
  stdinPipe.close();
  cat.waitForFinished();
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void BM_CoreClientGetIsInit(benchmark::State& state) {
  const int inFlight = static_cast<int>(state.range(0));
  QTemporaryDir dir;
  async::SystemTimerFactory timers;
  shell::CrashManager crash({.crashLogDirectory = dir.path(), .appVersion = {}, .reporter = nullptr, .clock = nullptr,
                             .installHooks = false});
  shell::Debouncer debouncer(timers);
  core::CoreEventDispatcher dispatcher(crash, debouncer, timers.clock());
  shell::AppPath paths(dir.path(), dir.path());
  paths.setInstalledCorePath(catPath());
  core::StdioCoreDeps deps{&crash, &dispatcher, &paths, [] { return state::initialAppState(false, 14); }, &timers, nullptr, {}};
  core::StdioProcessCore client(std::move(deps));
  bool started = false;
  [](core::StdioProcessCore& c, bool& flag) -> QCoro::Task<> {
    co_await c.start();
    flag = true;
  }(client, started);
  spin([&] { return started; });

  for (auto _ : state) {
    int remaining = inFlight;
    for (int w = 0; w < inFlight; ++w) {
      [](core::StdioProcessCore& c, int count, int& left) -> QCoro::Task<> {
        for (int i = 0; i < count; ++i) {
          auto call = c.getIsInit();
          benchmark::DoNotOptimize(co_await std::move(call));
        }
        --left;
      }(client, kRoundTrips / inFlight, remaining);
    }
    spin([&] { return remaining == 0; });
  }
  bool stopped = false;
  [](core::StdioProcessCore& c, bool& flag) -> QCoro::Task<> {
    co_await c.shutdownWithBudget();
    flag = true;
  }(client, stopped);
  spin([&] { return stopped; });
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

BENCHMARK(BM_BaselineBarePipe)->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransportPipeAlone)->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreClientGetIsInit)->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_CoreClientGetIsInit/1", "BM_BaselineBarePipe/1", "at most 1.5x"},
       {"BM_CoreClientGetIsInit/32", "BM_BaselineBarePipe/32", "at most 1.5x"},
       {"BM_CoreClientGetIsInit/32", "BM_TransportPipeAlone/32", "reference: the transport's pipe alone"}});
}
