// setAll then clearAll for six network services through MacosSystemProxy,
// against the same networksetup runs started directly with QProcess, in the
// same order (one command at a time: a service's seven set commands and its
// three read-backs; for the clear its four reads and five clear commands), in
// the same run, on the macOS tools emulator.
// The clear alone reports its share of the 3 s exit watchdog.
#include <QCoreApplication>
#include <QCoroTask>
#include <QProcess>

#include <memory>
#include <string>
#include <vector>

#include "app/network/system_proxy/macos_system_proxy.h"
#include "app/network/system_proxy/system_proxy_clear.h"
#include "app/platform/command_runner.h"
#include "app/platform/macos_tool_paths.h"
#include "bench/support/ratio_reporter.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace {

using qirvo::macos_tools::json;
constexpr int kServices = 6;
constexpr double kExitWatchdogSeconds = 3.0;
const std::vector<std::string> kBypass{"localhost", "127.0.0.1", "*.local", "10.0.0.0/8"};

qirvo::macos_tools::MacosToolsSandbox& sandbox() {
  static qirvo::test::TempDir dir("system-proxy-bench");
  static qirvo::macos_tools::MacosToolsSandbox box = [] {
    qirvo::macos_tools::MacosToolsSandbox b(dir.path() / "root");
    json state = qirvo::macos_tools::defaultState();
    state["services"] = json::array();
    for (int i = 0; i < kServices; ++i)
      state["services"].push_back({{"name", "Service " + std::to_string(i)}, {"device", "en" + std::to_string(i)}});
    b.setState(state);
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(b.root().string()));
    return b;
  }();
  return box;
}

QString networksetup() { return QString::fromStdString(sandbox().toolPath(qirvo::platform::kNetworksetupPath)); }

// One group of commands started together and awaited together.
void runDirect(const std::vector<QStringList>& group) {
  std::vector<std::unique_ptr<QProcess>> running;
  for (const QStringList& args : group) {
    auto p = std::make_unique<QProcess>();
    p->setProgram(networksetup());
    p->setArguments(args);
    p->start();
    running.push_back(std::move(p));
  }
  for (auto& p : running) p->waitForFinished(-1);
}

QStringList listDirect() {
  QProcess p;
  p.start(networksetup(), {QStringLiteral("-listallnetworkservices")});
  p.waitForFinished(-1);
  return qirvo::network::parseProxyServiceList(QString::fromUtf8(p.readAllStandardOutput()));
}

void runInTurn(const std::vector<QStringList>& commands) {
  for (const QStringList& args : commands) runDirect({args});
}

// The reads of a service's proxies: the three kinds the app sets, and for the
// clear also the auto-proxy setting.
std::vector<QStringList> readArguments(const QString& service, bool withAutoProxy) {
  std::vector<QStringList> out;
  for (const char* kind : qirvo::network::kProxyKinds) out.push_back({QStringLiteral("-get") + kind, service});
  if (withAutoProxy) out.push_back({QStringLiteral("-getautoproxyurl"), service});
  return out;
}

void BM_DirectToolRuns(benchmark::State& state) {
  sandbox();
  for (auto _ : state) {
    for (const QString& s : listDirect()) {
      runInTurn(qirvo::network::setProxyArguments(s, 7890, kBypass));
      runInTurn(readArguments(s, false));
    }
    for (const QString& s : listDirect()) {
      runInTurn(readArguments(s, true));
      runInTurn(qirvo::network::clearProxyArguments(s));
    }
  }
}

void BM_MacosSystemProxy(benchmark::State& state) {
  sandbox();
  qirvo::network::MacosSystemProxy proxy(std::make_shared<qirvo::platform::ProcessCommandRunner>());
  for (auto _ : state) {
    if (!QCoro::waitFor(proxy.setAll(7890, kBypass)) || !QCoro::waitFor(proxy.clearAll()))
      state.SkipWithError("a write failed");
  }
}

void BM_ClearAll(benchmark::State& state) {
  sandbox();
  qirvo::network::MacosSystemProxy proxy(std::make_shared<qirvo::platform::ProcessCommandRunner>());
  double seconds = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    if (!QCoro::waitFor(proxy.clearAll())) state.SkipWithError("the clear failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  state.counters["watchdog_share"] = seconds / static_cast<double>(state.iterations()) / kExitWatchdogSeconds;
}

BENCHMARK(BM_DirectToolRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MacosSystemProxy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClearAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(argc, argv,
                                               {{"BM_MacosSystemProxy", "BM_DirectToolRuns", "at most 1.2x"}});
}
