// One delay result (RuntimeAppState::setDelay) with 2,000 delay badges watching
// their own entry of the delay map, against the same result with 20 badges.
// Each badge watches only its entry, so in both runs exactly one badge
// rebuilds; what grows with the badges is the check of each badge's entry.
// The ratio is of CPU time: the machine the benchmarks share is often loaded.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <memory>
#include <string>
#include <vector>

#include "app/state/derived/proxy_view_providers.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/proxy_selection_store.h"

namespace {
using namespace qirvo;

class MemoryConfig : public state::ConfigStore {
 public:
  state::Config build() override { return state::defaultConfig(); }
};
class MemorySelection : public state::ProxySelectionStore {
 public:
  state::ProxySelectionState build() override { return {}; }
};

struct Badges {
  explicit Badges(int count)
      : c(std::vector<state::Override>{
            state::configStoreProvider.overrideWith([] { return std::make_shared<MemoryConfig>(); }),
            state::proxySelectionStoreProvider.overrideWith([] { return std::make_shared<MemorySelection>(); }),
            state::runtimeAppStateProvider.overrideWith(
                [] { return std::make_shared<state::RuntimeAppState>(state::initialAppState(false, 14)); })}) {
    url = c.read(state::appSettingProvider).testUrl;
    runtime = c.readNotifier(state::runtimeAppStateProvider);
    for (int i = 0; i < count; ++i) {
      const state::DelayKey key{"proxy-" + std::to_string(i), std::nullopt};
      subscriptions.push_back(c.listen(state::getDelayProvider(key),
                                       [this](const std::optional<std::int64_t>*, const std::optional<std::int64_t>&) {
                                         ++rebuilds;
                                       }));
    }
  }
  state::ProviderContainer c;
  std::string url;
  std::shared_ptr<state::RuntimeAppState> runtime;
  std::vector<state::ProviderSubscription> subscriptions;
  std::int64_t rebuilds = 0;
};

void setDelayWatched(benchmark::State& st, int badges) {
  Badges b(badges);
  std::int64_t value = 1;
  std::int64_t iterations = 0;
  for (auto _ : st) {
    b.runtime->setDelay(proxies::Delay{"proxy-0", b.url, ++value});
    ++iterations;
  }
  if (b.rebuilds != iterations) st.SkipWithError("not exactly one badge rebuilt per result");
  st.counters["rebuilds_per_result"] = static_cast<double>(b.rebuilds) / static_cast<double>(iterations);
}

void SetDelayWith2000Badges(benchmark::State& st) { setDelayWatched(st, 2000); }
BENCHMARK(SetDelayWith2000Badges)->Unit(benchmark::kMicrosecond);
void BaselineSetDelayWith20Badges(benchmark::State& st) { setDelayWatched(st, 20); }
BENCHMARK(BaselineSetDelayWith20Badges)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv, {{"SetDelayWith2000Badges", "BaselineSetDelayWith20Badges", "one badge rebuilt in both", true}});
}
