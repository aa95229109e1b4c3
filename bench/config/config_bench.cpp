// The profile path on a large subscription (5,000 proxies, 50,000 rules):
// our parse into the configuration map, and with encoding to the core's JSON
// text, each against libfyaml's own document build of the same text; and the
// apply run's pipeline (parse and plugins, generation with encoding, digest).
#include <libfyaml.h>

#include <cstring>

#include <QCoreApplication>
#include <QCoroTask>

#include "app/config/apply/core_config_applier.h"
#include "app/config/apply/core_config_builder.h"
#include "app/config/apply/subscription_config_apply_service.h"
#include "app/config/config_map.h"
#include "app/config/core_config_generator.h"
#include "app/plugins/plugin_providers.h"
#include "bench/support/ratio_reporter.h"
#include "tests/support/fake_plugin_service.h"
#include "tests/support/large_profile.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qirvo::config;

const std::string& profile() {
  static const std::string text = qirvo::test::largeProfileYaml();
  return text;
}

void BM_RawLibfyamlDocument(benchmark::State& state) {
  const std::string& text = profile();
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2);
  for (auto _ : state) {
    fy_document* doc = fy_document_build_from_string(&cfg, text.data(), text.size());
    if (!doc) state.SkipWithError("libfyaml failed");
    benchmark::DoNotOptimize(doc);
    fy_document_destroy(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseToConfigMap(benchmark::State& state) {
  const std::string& text = profile();
  for (auto _ : state) {
    ConfigValue map = yamlToPlainMap(parseYamlDocument(text));
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseAndEncode(benchmark::State& state) {
  const std::string& text = profile();
  for (auto _ : state) {
    ConfigValue map = yamlToPlainMap(parseYamlDocument(text));
    std::string json = encodeConfig(deepStringKeyedMap(map));
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// parse -> generate -> encode, the apply run's path without the plugins.
void BM_ParseGenerateEncode(benchmark::State& state) {
  const std::string& text = profile();
  qirvo::test::TempDir home("bench");
  CoreConfigGenerator generator(qirvo::shell::AppPath(QString(), QString::fromStdString(home.str())),
                                [] { return qirvo::state::Config{}; }, CoreConfigTextHelper{}, nullptr);
  for (auto _ : state) {
    ConfigValue map = yamlToPlainMap(parseYamlDocument(text));
    GeneratedConfig out =
        QCoro::waitFor(generator.generate(ClashConfig{}, DnsListenPortFallbackMode::disabled, std::move(map)));
    std::string json = encodeConfig(out.config);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The apply run between loading the profile and pushing it: parse and the
// plugin chain (the identity plugins), generation with encoding, the digest
// that decides whether the push can be skipped.
void BM_ApplyPipeline(benchmark::State& state) {
  const std::string& text = profile();
  qirvo::test::TempDir home("bench");
  // The identity plugins: without this row the plugin manager would wait on a
  // secure-storage read that nothing in this program answers.
  qirvo::state::ProviderContainer container({qirvo::plugins::pluginServiceProvider.overrideWith(
      [](qirvo::state::Ref&) -> std::shared_ptr<qirvo::plugins::PluginService> {
        return qirvo::test::FakePluginService::identity();
      })});
  auto generator = std::make_shared<CoreConfigGenerator>(
      qirvo::shell::AppPath(QString(), QString::fromStdString(home.str())), [] { return qirvo::state::Config{}; },
      CoreConfigTextHelper{}, nullptr);
  auto builder = std::make_shared<CoreConfigBuilder>(nullptr, generator);
  SubscriptionConfigApplyService service(nullptr, builder, nullptr, qirvo::account::AuthService(container), container,
                                         {.isSetUpInCurrentEpoch = [] { return false; }, .crashEvents = nullptr});
  for (auto _ : state) {
    ConfigValue map = QCoro::waitFor(service.parseAndRunPlugins(text));
    CoreConfigBuildResult built =
        QCoro::waitFor(builder->generate(ClashConfig{}, DnsListenPortFallbackMode::probe, std::move(map)));
    std::string digest = configDigest(built.json);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_RawLibfyamlDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseToConfigMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGenerateEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPipeline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the generator's tasks run on an event loop
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_ParseToConfigMap", "BM_RawLibfyamlDocument", "at most 1.5x"},
       {"BM_ParseAndEncode", "BM_RawLibfyamlDocument", ""},
       {"BM_ParseGenerateEncode", "BM_RawLibfyamlDocument", "parse, generate and encode in at most 100 ms"},
       {"BM_ApplyPipeline", "BM_RawLibfyamlDocument", "the pipeline in at most 100 ms"}});
}
