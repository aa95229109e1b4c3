// The apply run's pipeline on a large subscription (5,000 proxies, 50,000
// rules) with both official plugins as the app carries them (the DNS listener
// set, three rule groups of 20 rules), against the same pipeline without
// plugins, in one run; the chain alone shows its share. Counters: the engine's
// highest live bytes over the phases and the process's peak resident size.
// CPU time counts every thread: the scripts run on the engine's worker, so
// the calling thread's own time would leave most of the chain out.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoroTask>

#include "app/config/apply/core_config_applier.h"
#include "app/config/apply/core_config_builder.h"
#include "app/config/apply/subscription_config_apply_service.h"
#include "app/config/config_yaml.h"
#include "app/config/core_config_generator.h"
#include "app/network/assets/asset_bundle.h"
#include "app/plugins/catalogue/encrypted_asset_loader.h"
#include "app/plugins/chain/plugin_chain_executor.h"
#include "app/plugins/plugin_manager.h"
#include "app/plugins/plugin_providers.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "bench/support/ratio_reporter.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/fake_plugin_service.h"
#include "tests/support/large_profile.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qirvo;
using namespace qirvo::config;
using Json = nlohmann::ordered_json;

const std::string& profile() {
  static const std::string text = qirvo::test::largeProfileYaml();
  return text;
}

records::Map<std::string, records::OpenJson> settingsOf(const Json& object) {
  records::Map<std::string, records::OpenJson>::Builder b;
  for (const auto& [k, v] : object.items()) b.set(k, records::OpenJson(v));
  return std::move(b).build();
}

// The official plugins from the app's own sealed assets, over a store of
// their own, installed and set up once.
struct OfficialPlugins {
  OfficialPlugins() {
    shell::configureUnsafeBox();
    shell::setSensitiveEncryptEnabled(false);  // the lines stay plain, as in a default start
    storage->installHostChannel();
    assets->configure(std::make_shared<network::ResourceAssetBundle>());
    auto bundle = assets->bundle();
    runner = std::make_shared<plugins::PluginScriptRunner>(
        Json{{"platform", "macos"}, {"version", "0.17.5"}, {"buildNumber", "1"}, {"systemMajorVersion", 14}},
        [bundle] { return plugins::EncryptedAssetLoader(bundle).loadString(QString::fromLatin1(plugins::kHelperScriptAsset)); });
    manager = std::make_shared<plugins::PluginManager>(std::make_shared<plugins::PluginRepository>(storage, assets, "en"),
                                                       "0.17.5", std::make_shared<plugins::PluginChainExecutor>(runner));
    QCoro::waitFor(manager->getInstalledPlugins());
    QCoro::waitFor(manager->updatePluginConfig(plugins::kDnsPluginId, settingsOf({{"listen", "127.0.0.1:1053"}})));
    Json groups = Json::array();
    for (int g = 0; g < 3; ++g) {
      Json rules = Json::array();
      for (int r = 0; r < 20; ++r) rules.push_back("DOMAIN-SUFFIX,user" + std::to_string(g * 20 + r) + ".example");
      groups.push_back({{"id", std::to_string(g)}, {"name", "Mine " + std::to_string(g)}, {"rules", rules}});
    }
    QCoro::waitFor(manager->updatePluginConfig(
        "user-extra-rules", settingsOf({{"user-extra-rules-plugin-input", {{"groups", groups}}}})));
  }
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::shared_ptr<state::SecureStorage> storage = std::make_shared<state::SecureStorage>(messenger);
  std::shared_ptr<network::UpdatableAssets> assets = std::make_shared<network::UpdatableAssets>();
  std::shared_ptr<plugins::PluginScriptRunner> runner;
  std::shared_ptr<plugins::PluginManager> manager;
};

OfficialPlugins& official() {
  static OfficialPlugins p;
  return p;
}

// parse and plugins, generation with encoding, the digest: as the apply run.
void runPipeline(benchmark::State& state, std::shared_ptr<plugins::PluginService> pluginService) {
  const std::string& text = profile();
  qirvo::test::TempDir home("bench");
  state::ProviderContainer container(
      {plugins::pluginServiceProvider.overrideWith([pluginService](state::Ref&) { return pluginService; })});
  auto generator = std::make_shared<CoreConfigGenerator>(
      shell::AppPath(QString(), QString::fromStdString(home.str())), [] { return state::Config{}; },
      CoreConfigTextHelper{}, nullptr);
  auto builder = std::make_shared<CoreConfigBuilder>(nullptr, generator);
  SubscriptionConfigApplyService service(nullptr, builder, nullptr, account::AuthService(container), container,
                                         {.isSetUpInCurrentEpoch = [] { return false; }, .crashEvents = nullptr});
  for (auto _ : state) {
    ConfigValue map = QCoro::waitFor(service.parseAndRunPlugins(text));
    CoreConfigBuildResult built =
        QCoro::waitFor(builder->generate(ClashConfig{}, DnsListenPortFallbackMode::disabled, std::move(map)));
    std::string digest = configDigest(built.json);
    benchmark::DoNotOptimize(digest);
  }
}

void reportMemory(benchmark::State& state) {
  state.counters["engine_peak_MiB"] = static_cast<double>(official().runner->highestPeakBytes()) / (1024.0 * 1024.0);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["process_peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PipelineWithoutPlugins(benchmark::State& state) { runPipeline(state, qirvo::test::FakePluginService::identity()); }
BENCHMARK(BM_PipelineWithoutPlugins)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PipelineWithOfficialPlugins(benchmark::State& state) {
  runPipeline(state, official().manager);
  reportMemory(state);
}
BENCHMARK(BM_PipelineWithOfficialPlugins)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The chain alone over the parsed profile (a fresh map each time, parsed
// outside the timing).
void BM_ChainOfOfficialPlugins(benchmark::State& state) {
  const ConfigValue parsed = parseConfigYaml(profile());
  for (auto _ : state) {
    state.PauseTiming();
    ConfigValue map = parsed;
    state.ResumeTiming();
    plugins::PluginChainResult result = QCoro::waitFor(official().manager->applyPlugins(std::move(map)));
    if (!result.success) state.SkipWithError("the chain failed");
    benchmark::DoNotOptimize(result.config);
  }
  reportMemory(state);
}
BENCHMARK(BM_ChainOfOfficialPlugins)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the tasks run on an event loop
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_PipelineWithOfficialPlugins", "BM_PipelineWithoutPlugins", "the pipeline with both in at most 100 ms"},
       {"BM_ChainOfOfficialPlugins", "BM_PipelineWithOfficialPlugins", "the chain's share"}});
}
