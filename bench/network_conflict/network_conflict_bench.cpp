// The environment check before a VPN start against its own floor: the same
// three tool runs (netstat, ps, scutil through the tools emulator) and the
// interface listing, started together and awaited, with nothing around them.
// The ratio is what the check adds: parsing, the detectors and the notice.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QtConcurrent>

#include "app/network/conflict/network_conflict_detector.h"
#include "app/platform/command_runner.h"
#include "app/platform/macos_tool_paths.h"
#include "app/state/async/timer_factory.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

using namespace qirvo;

namespace {

// Runs this thread's event loop until done() holds. WaitForMoreEvents sleeps while the queue is
// empty, and the condition is tested again only after events were handled, so done() has to turn
// true through something this loop delivers.
template <typename Pred>
void spin(Pred done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A busy Mac: a full routing table and process list, the system proxy on.
struct Machine {
  QTemporaryDir dir;
  // Members are built in the order they are declared: the sandbox needs the path of dir, and
  // runner takes a copy of timers. Destruction runs backwards, so the sandbox goes before its
  // directory does.
  macos_tools::MacosToolsSandbox sandbox{dir.path().toStdString() + "/root"};
  std::shared_ptr<async::SystemTimerFactory> timers = std::make_shared<async::SystemTimerFactory>();
  std::shared_ptr<platform::ProcessCommandRunner> runner =
      std::make_shared<platform::ProcessCommandRunner>(platform::ProcessCommandRunner::Options{timers});
  std::shared_ptr<network::SystemInterfaceLister> interfaces = std::make_shared<network::SystemInterfaceLister>();

  Machine() {
    // The variable is process-wide. Both benchmarks reach their tools through machine(), so it is
    // in place before the first run.
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    macos_tools::json state = macos_tools::defaultState();
    state["routes"] = macos_tools::json::array();
    for (int i = 0; i < 200; ++i)
      state["routes"].push_back({{"destination", "10." + std::to_string(i) + ".0.0/16"},
                                 {"gateway", "link#6"},
                                 {"flags", "UCS"},
                                 {"netif", "en0"},
                                 {"family", "inet"}});
    state["processes"] = macos_tools::json::array();
    for (int i = 0; i < 500; ++i) state["processes"].push_back("/usr/libexec/daemon" + std::to_string(i));
    // Added last, so a search from the front passes the 500 daemons before it gets here.
    state["processes"].push_back("/Applications/Tailscale.app/Contents/MacOS/IPNExtension");
    state["services"][0]["webProxy"] = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", 7890}};
    sandbox.setState(state);
  }
};

// Built on the first call and shared by both benchmarks. Each calls it ahead of its loop, which
// keeps the setup out of the timing.
Machine& machine() {
  static Machine m;
  return m;
}

// A QCoro task starts running when it is called, so all three tools are under way before the first
// co_await. The awaits only collect results: runs of 20, 30 and 25 ms take about 30 ms together,
// not 75.
QCoro::Task<void> directRuns(Machine& m) {
  QCoro::Task<platform::CommandResult> routes = m.runner->run(platform::kNetstatPath, {"-rn"}, std::chrono::milliseconds(850));
  QCoro::Task<platform::CommandResult> processes =
      m.runner->run(platform::kPsPath, {"-axo", "comm="}, std::chrono::milliseconds(850));
  QCoro::Task<platform::CommandResult> proxy = m.runner->run(platform::kScutilPath, {"--proxy"}, std::chrono::milliseconds(850));
  // The pool thread gets its own shared_ptr, so the lister lives as long as the listing does.
  auto lister = m.interfaces;
  QFuture<records::List<network::InterfaceEntry>> listing = QtConcurrent::run([lister] { return lister->listInterfaces(); });
  benchmark::DoNotOptimize(co_await std::move(routes));
  benchmark::DoNotOptimize(co_await std::move(processes));
  benchmark::DoNotOptimize(co_await std::move(proxy));
  benchmark::DoNotOptimize(co_await listing);
}

void BM_DirectToolRuns(benchmark::State& state) {
  Machine& m = machine();
  for (auto _ : state) {
    bool done = false;
    // The lambda captures nothing on purpose: the closure is a temporary that is gone after this
    // statement, while parameters live on in the coroutine frame. The references stay valid
    // because spin returns only once done is set.
    [](Machine& m, bool& done) -> QCoro::Task<void> {
      co_await directRuns(m);
      done = true;
    }(m, done);
    spin([&] { return done; });
  }
}
BENCHMARK(BM_DirectToolRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NetworkConflictDetect(benchmark::State& state) {
  Machine& m = machine();
  // Built once, outside the loop, on the same runner and lister as the direct runs, so both sides
  // pay for the same tools. Port 7890 in the input equals the system proxy port that Machine sets.
  network::SnapshotConflictDetector detector({
      .collector = std::make_shared<const network::EnvironmentSnapshotCollector>(
          network::EnvironmentSnapshotCollector::Dependencies{.runner = m.runner, .interfaces = m.interfaces, .timers = m.timers}),
      .readInput = [] { return network::ConflictDetectionInput{.tunEnabled = true, .systemProxyEnabled = true, .mixedPort = 7890}; },
      .timers = m.timers,
      .detectors = {},
  });
  for (auto _ : state) {
    bool done = false;
    [](network::SnapshotConflictDetector& d, bool& done) -> QCoro::Task<void> {
      benchmark::DoNotOptimize(co_await d.detect());
      done = true;
    }(detector, done);
    spin([&] { return done; });
  }
}
BENCHMARK(BM_NetworkConflictDetect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before any benchmark runs, since spin pumps its events.
  QCoreApplication app(argc, argv);
  return bench::runBenchmarksWithRatios(
      argc, argv, {{.numerator = "BM_NetworkConflictDetect", .denominator = "BM_DirectToolRuns", .goal = "at most 1.2x"}});
}
