// One-field update of the runtime state through RuntimeAppState (copy of the
// record, equality-gated publish) against a deep copy of the same state, for a
// state holding 50 groups of 200 proxies and a 10,000-entry delay map. The
// update should be at least 50 times cheaper; the ratio is printed at the end.
//
// 10,000 delay results (20 test URLs of 500 proxies) applied as one batch
// through the collection builders against one map.with per result (what a
// result at a time costs), and against RuntimeAppState::setDelay per result.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <cstdio>
#include <map>

#include "app/state/models/runtime_app_state.h"
#include "bench/support/profile_groups.h"

namespace {
using namespace qirvo;
using proxies::Group;
using proxies::Proxy;
using records::List;
using records::Map;
using records::OpenJson;
using state::AppState;

AppState bigState() {
  std::vector<Group> groups = bench::profileGroups(50, 200, Map<std::string, OpenJson>{{"udp", OpenJson(true)}});
  state::DelayMap::Storage delays;
  for (int u = 0; u < 50; ++u) {
    state::DelayRow::Storage row;
    for (int p = 0; p < 200; ++p) row.emplace("group-" + std::to_string(u) + "-proxy-" + std::to_string(p), p);
    delays.emplace("https://test-" + std::to_string(u), state::DelayRow(std::move(row)));
  }
  AppState s = state::initialAppState(false, 14);
  s.groups = List<Group>(std::move(groups));
  s.delayMap = state::DelayMap(std::move(delays));
  return s;
}

template <class K, class V>
Map<K, V> deepCopyMap(const Map<K, V>& m) {
  return Map<K, V>(typename Map<K, V>::Storage(m.begin(), m.end()));
}

state::DelayRow deepCopyMap(const state::DelayRow& row) {
  return state::DelayRow(state::DelayRow::Storage(row.begin(), row.end()));
}

AppState deepCopy(const AppState& s) {
  AppState out = s;
  std::vector<Group> groups;
  groups.reserve(s.groups.size());
  for (const Group& g : s.groups) {
    std::vector<Proxy> proxies;
    proxies.reserve(g.all.size());
    for (const Proxy& p : g.all)
      proxies.push_back(p.with(&Proxy::extra, deepCopyMap(p.extra), &Proxy::clientExtra, deepCopyMap(p.clientExtra)));
    groups.push_back(g.with(&Group::all, List<Proxy>(std::move(proxies))));
  }
  out.groups = List<Group>(std::move(groups));
  state::DelayMap::Storage delays;
  for (const auto& [url, row] : s.delayMap) delays.emplace(url, deepCopyMap(row));
  out.delayMap = state::DelayMap(std::move(delays));
  return out;
}

void RuntimeAppStateUpdateOneField(benchmark::State& st) {
  const AppState seed = bigState();
  state::ProviderContainer c(
      {state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); })});
  int heard = 0;
  auto sub = c.listen(state::runtimeAppStateProvider, [&](const AppState*, const AppState&) { ++heard; });
  auto n = c.readNotifier(state::runtimeAppStateProvider);
  bool loading = false;
  for (auto _ : st) n->setLoading(loading = !loading);
  benchmark::DoNotOptimize(heard);
}
BENCHMARK(RuntimeAppStateUpdateOneField);

void BaselineDeepCopyOfTheState(benchmark::State& st) {
  const AppState s = bigState();
  for (auto _ : st) benchmark::DoNotOptimize(deepCopy(s));
}
BENCHMARK(BaselineDeepCopyOfTheState);

std::vector<proxies::Delay> delayResults() {
  std::vector<proxies::Delay> out;
  out.reserve(10000);
  for (int p = 0; p < 500; ++p)
    for (int u = 0; u < 20; ++u)
      out.push_back({"proxy-" + std::to_string(p), "https://test-" + std::to_string(u), 100 + p});
  return out;
}

struct DelayFixture {
  state::ProviderContainer c{{state::runtimeAppStateProvider.overrideWith(
      [] { return std::make_shared<state::RuntimeAppState>(state::initialAppState(false, 14)); })}};
  std::shared_ptr<state::RuntimeAppState> n = c.readNotifier(state::runtimeAppStateProvider);
  const std::vector<proxies::Delay> results = delayResults();
};

void DelayResultsThroughTheBuilder(benchmark::State& st) {
  DelayFixture f;
  for (auto _ : st) {
    f.n->clearDelays();
    f.n->setDelays(f.results);
  }
  if (f.c.read(state::runtimeAppStateProvider).delayMap.size() != 20) st.SkipWithError("delays not applied");
}
BENCHMARK(DelayResultsThroughTheBuilder)->Unit(benchmark::kMillisecond);

void BaselineDelayResultsOneWithEach(benchmark::State& st) {
  const std::vector<proxies::Delay> results = delayResults();
  for (auto _ : st) {
    state::DelayMap map;
    for (const proxies::Delay& d : results) {
      const state::DelayRow* row = map.find(d.url);
      map = map.with(d.url, (row ? *row : state::DelayRow{}).with(d.name, std::optional<std::int64_t>(d.value->value)));
    }
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BaselineDelayResultsOneWithEach)->Unit(benchmark::kMillisecond);

void DelayResultsOneSetDelayEach(benchmark::State& st) {
  DelayFixture f;
  for (auto _ : st) {
    f.n->clearDelays();
    for (const proxies::Delay& d : f.results) f.n->setDelay(d);
  }
}
BENCHMARK(DelayResultsOneSetDelayEach)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(argc, argv, {{"BaselineDeepCopyOfTheState", "RuntimeAppStateUpdateOneField", "at least 50x"},
       {"BaselineDelayResultsOneWithEach", "DelayResultsThroughTheBuilder", "at least 10x"},
       {"DelayResultsOneSetDelayEach", "DelayResultsThroughTheBuilder", "at least 10x"}});
}
