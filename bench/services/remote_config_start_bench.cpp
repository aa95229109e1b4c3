// Start of the remote configuration from a filled feature cache while the
// stand-in feature-flag service answers only after 3 s: the time from
// RemoteConfig::initialize to the first publication, against reading and
// opening the cache file alone. The ratio shows that the start does not wait
// for the network (goal: at most 10x; waiting would be about 4000x).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "app/services/remote_config/remote_config.h"
#include "app/state/async/clock.h"
#include "app/state/async/timer_factory.h"
#include "bench/support/ratio_reporter.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/featureflag/feature_flag_standin.h"
#include "tests/support/memory_feature_cache_key_store.h"

namespace {

using namespace std::chrono_literals;
using namespace qirvo::services;
using qirvo::standins::BackendStandIn;
using qirvo::standins::FeatureFlagStandIn;
using qirvo::standins::ScenarioJson;

constexpr const char* kSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kKey = "sdk-AbCdEfGh1234567";

using qirvo::test::MemoryKeyStore;

class FixedSelector : public EndpointSelector {
 public:
  explicit FixedSelector(FeatureFlagConfig e) : endpoint(std::move(e)) {}
  QCoro::Task<std::optional<FeatureFlagConfig>> select(qirvo::records::List<AntiLostInput>, FeatureFlagConfig) override {
    co_return std::optional<FeatureFlagConfig>(endpoint);  // a copy: the task takes what it returns
  }
  QCoro::Task<bool> checkHealth(FeatureFlagConfig, int) override { co_return true; }
  FeatureFlagConfig endpoint;
};

struct Setup {
  BackendStandIn backend;
  FeatureFlagStandIn flags{backend};
  qirvo::test::TempDir dir{"rcbench"};
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
  std::shared_ptr<VuvaDarService> service;
  std::shared_ptr<qirvo::async::SystemTimerFactory> timers = std::make_shared<qirvo::async::SystemTimerFactory>();
  std::shared_ptr<FeatureFlagClientFactory> factory;
  std::string host;
};

Setup* gSetup = nullptr;  // kept for the whole run, and disposed of before the exit

Setup& setup() {
  static Setup* s = [] {
    auto* st = new Setup();
    st->host = "http://127.0.0.1:" + std::to_string(st->backend.port());
    setBridgeSecretForTesting(kSecret);
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    st->service = std::static_pointer_cast<VuvaDarService>(
        QCoro::waitFor(VuvaDarService::initialize([](auto, auto&, auto&) {})));
    st->factory = std::make_shared<FeatureFlagClientFactory>(FeatureFlagClientFactory::Options{
        .clientKey = kKey,
        .makeTransport = [st]() -> std::shared_ptr<FeatureFlagTransport> {
          return std::make_shared<FeatureFlagHttpTransport>(st->service, [](auto, auto&, auto&) {});
        },
        .cacheDirectory = st->dir.path(),
        .cacheKeys = st->keys,
        .clock = std::make_shared<qirvo::async::SystemClock>()});
    // A realistic feature set in the cache, then a slow service.
    ScenarioJson features = ScenarioJson::object();
    for (int i = 0; i < 40; ++i) features["feature_" + std::to_string(i)] = {{"value", std::string(64, 'x')}};
    features["show_buy_plan"] = {{"value", false}};
    st->flags.setClient(kKey, {{.features = features}});
    QCoro::waitFor(st->factory->create(Json::object(), FeatureFlagConfig(kKey, st->host), nullptr));
    st->flags.setClient(kKey, {{.features = features, .delay = 3000ms}});
    gSetup = st;
    return st;
  }();
  return *s;
}

void StartFromCache(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    int publications = 0;
    RemoteConfig::Dependencies deps{.settings = {.clientKey = kKey, .hostTemplate = s.host},
                                    .endpointCache = nullptr,
                                    .selector = std::make_shared<FixedSelector>(FeatureFlagConfig(kKey, s.host)),
                                    .siteConfigResolver = nullptr,
                                    .factory = s.factory,
                                    .timers = s.timers};
    auto rc = std::make_shared<RemoteConfig>(std::move(deps), qirvo::records::List<AntiLostInput>{},
                                             [&publications](const auto&) { ++publications; });
    QCoro::waitFor(rc->initialize({.buildVersion = "1.0.0", .installationId = "bench"}));
    if (publications != 1) state.SkipWithError("the start waited for the network");
  }
}

void ReadAndOpenCache(benchmark::State& state) {
  Setup& s = setup();
  FeatureCache cache(s.dir.path(), s.keys);
  for (auto _ : state) {
    const std::optional<Json> features = QCoro::waitFor(cache.load(kKey));
    if (!features) state.SkipWithError("no cache");
    benchmark::DoNotOptimize(features);
  }
}

BENCHMARK(ReadAndOpenCache)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);
BENCHMARK(StartFromCache)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  const int status =
      qirvo::bench::runBenchmarksWithRatios(argc, argv, {{"StartFromCache", "ReadAndOpenCache", "at most 10x"}});
  // Every start left its network refresh waiting on the slow service, each on
  // a pool thread inside the library: cancel them and let the workers end
  // while the objects their answers reach still exist.
  if (gSetup) {
    gSetup->service->disposeForExit();
    QCoreApplication::processEvents();
  }
  return status;
}
