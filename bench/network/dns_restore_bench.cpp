// restoreAll of six leased network services through MacosDnsManager, the
// stand-in core (which runs networksetup for each change) and the macOS tools
// emulator, against the tool runs its journal shows started directly in the
// same order, in the same run. Also reports restoreAll's share of the 3 s exit
// watchdog. As at the exit, the leases are loaded and the core is ready before
// restoreAll starts: a start whose restores the core refused.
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
  bool refuse = false;

  World() {
    std::filesystem::create_directories(home);
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string()));
    auto options = DnsAppRig::Options::at(home);
    options.aroundChange = [this](int, QString service, QStringList dns, auto send)
        -> QCoro::Task<qirvo::network::ServiceDnsResult> {
      if (refuse) co_return qirvo::network::ServiceDnsResult{};
      co_return co_await send(std::move(service), std::move(dns));
    };
    app = std::make_unique<DnsAppRig>(std::move(options));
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
    // A start whose restores were refused: loaded, core-ready, six leases pending.
    refuse = true;
    DnsAppRig::wait(app->renewManager().reconcileQueued());
    refuse = false;
    if (app->dns().leases().size() != kServices) throw std::runtime_error("the leases were not loaded");
    sandbox.clearJournal();
  }

  void restore() { DnsAppRig::wait(app->dns().restoreAll()); }
};

std::unique_ptr<World>& worldSlot() {
  static std::unique_ptr<World> w;
  return w;
}
World& world() {
  if (!worldSlot()) worldSlot() = std::make_unique<World>();
  return *worldSlot();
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

// Tool runs on a shared machine swing from one second to the next: the ratio
// compares medians of repeated runs.
BENCHMARK(BM_ToolRunsDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RestoreAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("QIRVO_BIN_DIR"))
    qputenv("QIRVO_BIN_DIR", QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath().toLocal8Bit());
  const int status = qirvo::bench::runBenchmarksWithRatios(argc, argv, {{"BM_RestoreAll/repeats:5/real_time_median", "BM_ToolRunsDirect/repeats:5/real_time_median", ""}});
  worldSlot().reset();  // the core shuts down while the event loop can still run
  return status;
}
