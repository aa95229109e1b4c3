// Notifier update with 50 listeners and one equality-gated selection against
// plain function calls; copy-with-one-change of a 25-field record holding a
// 1,000-entry list against copying the list. Compare the pairs as ratios.
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <functional>

#include "app/state/provider/provider.h"
#include "app/state/records/record.h"
#include "bench/support/ratio_reporter.h"

namespace {
using namespace qirvo;
using records::List;

struct Wide {
  std::int64_t f01 = 0, f02 = 0, f03 = 0, f04 = 0, f05 = 0, f06 = 0, f07 = 0, f08 = 0;
  std::string f09, f10, f11, f12, f13, f14, f15, f16;
  bool f17 = false, f18 = false, f19 = false, f20 = false;
  double f21 = 0, f22 = 0, f23 = 0, f24 = 0;
  List<std::int64_t> items;
  QIRVO_RECORD(Wide, f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
               f20, f21, f22, f23, f24, items)
};

Wide makeWide() {
  std::vector<std::int64_t> v(1000);
  for (int i = 0; i < 1000; ++i) v[i] = i;
  Wide w;
  w.items = List<std::int64_t>(std::move(v));
  return w;
}

void CopyWithOneChange(benchmark::State& st) {
  const Wide w = makeWide();
  std::int64_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(w.with(&Wide::f01, ++i));
}
BENCHMARK(CopyWithOneChange);

void BaselineCopyTheList(benchmark::State& st) {
  const std::vector<std::int64_t> v = makeWide().items.toVector();
  for (auto _ : st) benchmark::DoNotOptimize(std::vector<std::int64_t>(v));
}
BENCHMARK(BaselineCopyTheList);

class Counter : public state::Notifier<Wide> {
 public:
  Wide build() override { return Wide{}; }
  void bump(std::int64_t v) { setState(state().with(&Wide::f01, v)); }
};
const state::NotifierProvider<Counter> counterProvider{"counterProvider", state::Lifetime::keepAlive};

void NotifierUpdate50ListenersAndSelection(benchmark::State& st) {
  state::ProviderContainer c;
  std::int64_t sink = 0;
  std::vector<state::ProviderSubscription> subs;
  for (int i = 0; i < 50; ++i)
    subs.push_back(c.listen(counterProvider, [&](const Wide*, const Wide& w) { sink += w.f01; }));
  subs.push_back(c.listen(counterProvider.select([](const Wide& w) { return w.f02; }),
                          [&](const std::int64_t*, const std::int64_t& v) { sink += v; }));
  auto n = c.readNotifier(counterProvider);
  std::int64_t i = 0;
  for (auto _ : st) n->bump(++i);
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(NotifierUpdate50ListenersAndSelection);

void BaselineFunctionCalls(benchmark::State& st) {
  std::vector<std::function<void(std::int64_t)>> fns;
  std::int64_t sink = 0;
  for (int i = 0; i < 51; ++i) fns.emplace_back([&](std::int64_t v) { sink += v; });
  std::int64_t i = 0;
  for (auto _ : st) {
    ++i;
    for (auto& f : fns) f(i);
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BaselineFunctionCalls);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"CopyWithOneChange", "BaselineCopyTheList", ""},
       {"NotifierUpdate50ListenersAndSelection", "BaselineFunctionCalls", ""}});
}
