// Race, fallback and adaptive hedge (default parameters) over in-process resolvers
// with scripted latency distributions: one fast and steady, one slow, one with a
// heavy tail, one that fails 10% of the time. Each strategy reports its median and
// p99 latency against the best single resolver measured in the same run, and the
// extra child queries it sent per answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "httplib/vostrel/strategy/adaptive_hedge.h"
#include "httplib/vostrel/strategy/strategies.h"

namespace {

using namespace corvel;
using namespace corvel::vostrel;
using namespace std::chrono_literals;

class ScriptedResolver final : public Resolver {
 public:
  using Draw = std::function<std::pair<Duration, bool>(std::mt19937_64&)>;
  ScriptedResolver(std::string name, uint64_t seed, Draw draw) : name_(std::move(name)), rng_(seed), draw_(std::move(draw)) {}
  std::string Name() const override { return name_; }
  Result<Records> ResolveType(const Context& ctx, const std::string&, RecordType) override {
    queries.fetch_add(1);
    std::pair<Duration, bool> d;
    {
      std::lock_guard lock(m_);
      d = draw_(rng_);
    }
    if (ctx.waitFor(d.first)) return ctx.err();
    if (!d.second) return Error::make(name_ + ": SERVFAIL");
    return Records{Record{kTypeA, "192.0.2.1", 60}};
  }
  std::atomic<int64_t> queries{0};

 private:
  std::string name_;
  std::mutex m_;
  std::mt19937_64 rng_;
  Draw draw_;
};

Duration ms(double v) { return Duration(static_cast<int64_t>(v * 1e6)); }

std::vector<std::shared_ptr<ScriptedResolver>> makeResolvers() {
  return {
      std::make_shared<ScriptedResolver>("fast-steady", 1,
                                         [](std::mt19937_64& g) {
                                           std::normal_distribution<double> n(4.0, 0.3);
                                           return std::make_pair(ms(std::max(3.0, n(g))), true);
                                         }),
      std::make_shared<ScriptedResolver>("slow", 2,
                                         [](std::mt19937_64& g) {
                                           std::normal_distribution<double> n(25.0, 2.0);
                                           return std::make_pair(ms(std::max(15.0, n(g))), true);
                                         }),
      std::make_shared<ScriptedResolver>("heavy-tail", 3,
                                         [](std::mt19937_64& g) {
                                           std::lognormal_distribution<double> l(std::log(3.0), 0.9);
                                           return std::make_pair(ms(std::min(400.0, l(g))), true);
                                         }),
      std::make_shared<ScriptedResolver>("flaky-10pct", 4,
                                         [](std::mt19937_64& g) {
                                           std::uniform_real_distribution<double> u(0, 1);
                                           std::normal_distribution<double> n(5.0, 0.5);
                                           const bool ok = u(g) >= 0.10;
                                           return std::make_pair(ms(ok ? std::max(3.0, n(g)) : 2.0), ok);
                                         }),
  };
}

struct Summary {
  double p50 = 0, p99 = 0;
};
std::mutex gMu;
std::map<std::string, Summary> gSingles;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

Summary bestSingle() {
  std::lock_guard lock(gMu);
  Summary best{1e18, 1e18};
  for (const auto& [name, s] : gSingles)
    if (s.p99 < best.p99) best = s;
  return best;
}

void report(benchmark::State& state, const std::vector<double>& lat, int64_t sent, int64_t answers) {
  const double p50 = percentile(lat, 0.5), p99 = percentile(lat, 0.99);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["answers_pct"] = 100.0 * static_cast<double>(answers) / static_cast<double>(lat.size());
  state.counters["extra_per_answer"] = answers ? static_cast<double>(sent - answers) / static_cast<double>(answers) : 0;
  const Summary best = bestSingle();
  if (best.p99 < 1e17) {
    state.counters["p50_vs_best"] = p50 / best.p50;
    state.counters["p99_vs_best"] = p99 / best.p99;
  }
}

void BM_Single(benchmark::State& state) {
  auto resolvers = makeResolvers();
  auto& r = resolvers[static_cast<size_t>(state.range(0))];
  std::vector<double> lat;
  int64_t answers = 0;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    if (r->ResolveType(Context::background(), "h", kTypeA)) ++answers;
    lat.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  state.SetLabel(r->Name());
  const Summary s{percentile(lat, 0.5), percentile(lat, 0.99)};
  // Only resolvers that always answer compete for "best single".
  if (answers == static_cast<int64_t>(lat.size())) {
    std::lock_guard lock(gMu);
    gSingles[r->Name()] = s;
  }
  state.counters["p50_ms"] = s.p50;
  state.counters["p99_ms"] = s.p99;
  state.counters["answers_pct"] = 100.0 * static_cast<double>(answers) / static_cast<double>(lat.size());
}

template <class S>
void BM_Strategy(benchmark::State& state) {
  auto resolvers = makeResolvers();
  std::vector<ResolverPtr> children(resolvers.begin(), resolvers.end());
  auto strategy = std::make_shared<S>();
  NopLogger log;
  std::vector<double> lat;
  int64_t answers = 0;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    if (strategy->ResolveType(Context::background(), "h", kTypeA, children, log)) ++answers;
    lat.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  int64_t sent = 0;
  for (const auto& r : resolvers) sent += r->queries.load();
  report(state, lat, sent, answers);
}

constexpr int kQueries = 1000;
BENCHMARK(BM_Single)->DenseRange(0, 3)->Iterations(kQueries)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Strategy, strategy::Race)->Iterations(kQueries)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Strategy, strategy::Fallback)->Iterations(kQueries)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Strategy, strategy::AdaptiveHedge)->Iterations(kQueries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
