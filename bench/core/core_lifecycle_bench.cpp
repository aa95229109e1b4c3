// One core start through the lifecycle service (preload, setupCore, a 1 MiB
// setupConfig through the controller, shutdown) against the same actions on a
// bare stdio client, with the stand-in core. TUN off starts the shipped core;
// TUN on runs an owned installed copy of a 32 MiB core, which the service hashes
// (shipped and installed) before every start.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "app/config/config_map.h"
#include "app/config/yaml_parse.h"
#include "app/config/core_config_generator.h"
#include "app/state/async/timer_factory.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/core_control_objects.h"
#include "tools/standins/macos/macos_tools_sandbox.h"
#include "tests/support/placeholder_geo_files.h"

using namespace qirvo;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kConfigBytes = 1 << 20;
constexpr std::size_t kCoreBytes = 32u << 20;

template <typename T>
T run(QCoro::Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  [](QCoro::Task<T> t, std::optional<T>& out, std::exception_ptr& err) -> QCoro::Task<> {
    try {
      out.emplace(co_await std::move(t));
    } catch (...) {
      err = std::current_exception();
    }
  }(std::move(task), value, error);
  while (!value && !error) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

void run(QCoro::Task<> task) {
  run([](QCoro::Task<> t) -> QCoro::Task<bool> {
    co_await std::move(t);
    co_return true;
  }(std::move(task)));
}

// A configuration the stand-in accepts, padded with rules to about 1 MiB.
std::string largeConfig() {
  nlohmann::json rules = nlohmann::json::array();
  std::size_t size = 0;
  for (int i = 0; size < kConfigBytes; ++i) {
    std::string rule = "DOMAIN,host" + std::to_string(i) + ".example.test,DIRECT";
    size += rule.size() + 3;
    rules.push_back(std::move(rule));
  }
  rules.push_back("MATCH,DIRECT");
  const std::string profile =
      nlohmann::json{{"log-level", "info"}, {"proxies", nlohmann::json::array()}, {"rules", rules}}.dump();
  // Through the generator, as the app sends it: the core wants the app's own
  // listener, group and first rule.
  QTemporaryDir home;
  config::CoreConfigGenerator generator(shell::AppPath(QString(), home.path()),
                                        [] { return state::Config{}; }, config::CoreConfigTextHelper{}, nullptr);
  config::GeneratedConfig out = QCoro::waitFor(generator.generate(
      config::ClashConfig{}, config::DnsListenPortFallbackMode::disabled,
      config::yamlToPlainMap(config::parseYamlDocument(profile))));
  return config::encodeConfig(out.config);
}


// A bundle with the stand-in core (padded to 32 MiB when asked), a home, an
// emulated Mac that grants the prompt, and the application's objects.
struct Rig {
  explicit Rig(bool tunOn)
      : box(fs::path(dir.path().toStdString()) / "root"),
        bundle(fs::path(dir.path().toStdString()) / "bundle"),
        home(fs::path(dir.path().toStdString()) / "home"),
        paths(QString::fromStdString(bundle.string()), QString::fromStdString(home.string())),
        crash({.crashLogDirectory = dir.path(), .appVersion = {}, .reporter = nullptr, .clock = nullptr, .installHooks = false}),
        geo(home),
        settings(test::coreControlOverrides({.paths = &paths,
                                             .crash = &crash,
                                             .timers = &timers,
                                             .processTimers = nullptr,
                                             .geo = &geo,
                                             .runner = &runner,
                                             .limits = {}})) {
    qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(box.root().string()));
    fs::create_directories(bundle);
    const fs::path core = bundle / "QirvoVPNCore";
    fs::copy_file(QIRVO_STANDIN_CORE, core);
    if (tunOn) fs::resize_file(core, kCoreBytes);  // trailing zeros; the program runs the same
    fs::permissions(core, fs::perms(0755));
    settings.editPatch([tunOn](config::ClashConfig& c) {
      c.tun = c.tun.copyWith([tunOn](config::Tun& t) { t.enable = tunOn; });
    });
    objects = std::make_unique<test::CoreControlObjects>(settings.container);
    if (tunOn) {
      // The owned copy exists before the measured starts, as after a first run.
      if (!run(objects->lifecycle.preload(false)).isOk()) throw std::runtime_error("first start failed");
      if (!run(objects->admin.hasAdminOwnership())) throw std::runtime_error("the copy is not owned");
      run(objects->controller.shutdown());
    }
  }
  ~Rig() {
    run(objects->process.shutdownWithBudget());
    objects.reset();
    qunsetenv("QIRVO_TOOL_ROOT");
  }

  QTemporaryDir dir;
  macos_tools::MacosToolsSandbox box;
  fs::path bundle, home;
  shell::AppPath paths;
  shell::CrashManager crash;
  async::SystemTimerFactory timers;
  qirvo::test::PlaceholderGeoFiles geo;
  platform::ProcessCommandRunner runner;
  test::SettingsContainer settings;  // its rows borrow the objects above
  std::unique_ptr<test::CoreControlObjects> objects;
};

const std::string& config() {
  static const std::string text = largeConfig();
  return text;
}

void BM_BareClientStart(benchmark::State& state) {
  Rig rig(state.range(0) != 0);
  core::StdioProcessCore& client = rig.objects->process;
  core::SetupParams params;
  params.config = config();
  core::InitParams init;
  init.homeDir = rig.home.string();
  init.version = 14;
  for (auto _ : state) {
    run(client.start());
    benchmark::DoNotOptimize(run(client.getIsInit()));
    run([](network::GeoDataPreparer& geo) -> QCoro::Task<> { co_await geo.initGeoData(); }(rig.geo));
    if (run(client.initClash(init)) != std::optional<bool>(true)) state.SkipWithError("initClash");
    if (run(client.reloadGeoDatabases()) != std::optional<bool>(true)) state.SkipWithError("reload");
    benchmark::DoNotOptimize(run(client.getIsInit()));
    if (!run(client.reloadGeoDatabases())) state.SkipWithError("reload");
    if (!run(client.setupConfig(params)).isEmpty()) state.SkipWithError("setupConfig");
    run(client.shutdown());
  }
}

void BM_ServiceStart(benchmark::State& state) {
  Rig rig(state.range(0) != 0);
  auto& o = *rig.objects;
  const QString text = QString::fromStdString(config());
  for (auto _ : state) {
    if (!run(o.lifecycle.preload(false)).isOk()) state.SkipWithError("preload");
    if (!run(o.lifecycle.setupCore()).isOk()) state.SkipWithError("setupCore");
    if (!run(o.controller.setupConfig(text)).isEmpty()) state.SkipWithError("setupConfig");
    run(o.controller.shutdown());
  }
}

BENCHMARK(BM_BareClientStart)->ArgName("tun")->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceStart)->ArgName("tun")->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_ServiceStart/tun:0", "BM_BareClientStart/tun:0", "at most 1.2x"},
       {"BM_ServiceStart/tun:1", "BM_BareClientStart/tun:1", "reference: four SHA-256 passes over 32 MiB per start"}});
}
