// restoreAll of six leased network services through MacosDnsManager, the
// stand-in core (which runs networksetup for each change) and the macOS tools
// emulator, against the tool runs its journal shows started directly in the
// same order, in the same run. Also reports restoreAll's share of the 3 s exit
// watchdog.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "tests/app/network/dns/dns_app_rig.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace {

using qirvo::macos_tools::json;
using qirvo::network::MacDnsLease;
using qirvo::network::test::DnsAppRig;
constexpr int kServices = 6;
constexpr double kExitWatchdogSeconds = 3.0;

struct World {
  qirvo::test::TempDir dir{"dns-restore-bench"};
  qirvo::macos_tools::MacosToolsSandbox sandbox{dir.path() / "root"};
  std::filesystem::path home = dir.path() / "home";
  std::unique_ptr<DnsAppRig> app;

  World() {
    std::filesystem::create_directories(home);
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    lease();
    app = std::make_unique<DnsAppRig>(DnsAppRig::Options::at(home));
    if (!app->startCore()) throw std::runtime_error("the stand-in core did not start");
  }

  // Six services with the applied address and their leases on disk.
  void lease() {
    json state = qirvo::macos_tools::defaultState();
    state["services"] = json::array();
    QList<MacDnsLease> leases;
    for (int i = 0; i < kServices; ++i) {
      const std::string name = "Service " + std::to_string(i), device = "en" + std::to_string(i);
      state["services"].push_back({{"name", name}, {"device", device}, {"dns", {qirvo::network::kAppliedMacDns}}});
      leases << MacDnsLease{QString::fromStdString(name), QString::fromStdString(device),
                            {QStringLiteral("10.0.%1.1").arg(i)}, {}, {}, qirvo::network::kAppliedMacDns,
                            true, qirvo::state::IsoDateTime::nowLocal(), false};
    }
    sandbox.setState(state);
    std::ofstream(home / qirvo::network::MacosDnsManager::kLeasesFileName)
        << qirvo::network::macDnsLeasesToJsonText(leases);
    sandbox.clearJournal();
  }

  // One restore at the next start: the leases loaded, the core ready.
  void restore() {
    auto& dns = app->renewManager();
    DnsAppRig::wait(dns.reconcileQueued());
  }
};

World& world() {
  static World w;
  return w;
}

// The journal of one restore: each tool's path and arguments, in order.
const std::vector<std::pair<QString, QStringList>>& journalledRuns() {
  static const std::vector<std::pair<QString, QStringList>> runs = [] {
    World& w = world();
    w.lease();
    w.restore();
    std::vector<std::pair<QString, QStringList>> out;
    for (const json& entry : w.sandbox.journal()) {
      QStringList args;
      for (const auto& a : entry["args"]) args << QString::fromStdString(a.get<std::string>());
      out.emplace_back(QString::fromStdString(entry["path"].get<std::string>()), args);
    }
    return out;
  }();
  return runs;
}

void BM_ToolRunsDirect(benchmark::State& state) {
  const auto& runs = journalledRuns();
  for (auto _ : state) {
    state.PauseTiming();
    world().lease();
    state.ResumeTiming();
    for (const auto& [path, args] : runs) {
      QProcess p;
      p.start(path, args);
      p.waitForFinished(-1);
    }
  }
  state.counters["tool_runs"] = static_cast<double>(runs.size());
}

void BM_RestoreAll(benchmark::State& state) {
  journalledRuns();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world().lease();
    state.ResumeTiming();
    const auto began = std::chrono::steady_clock::now();
    world().restore();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (world().app->dns().leases().size() != 0) state.SkipWithError("a lease was left");
  }
  state.counters["watchdog_share"] = seconds / static_cast<double>(state.iterations()) / kExitWatchdogSeconds;
}

BENCHMARK(BM_ToolRunsDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestoreAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("QIRVO_BIN_DIR"))
    qputenv("QIRVO_BIN_DIR", QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath().toLocal8Bit());
  return qirvo::bench::runBenchmarksWithRatios(argc, argv, {{"BM_RestoreAll", "BM_ToolRunsDirect", ""}});
}
