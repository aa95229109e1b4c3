// A full latency test of 5,000 proxies in one group against the stand-in core,
// whose answers come after a seeded 1-3 ms, with the proxies page's list models
// and 50 delay badges attached, next to 5,000 bare CoreClient.asyncTestDelay
// calls in the same batches of 10: the ratio is what the tickets, the delay map
// writes and the attached views add. Counters: the UI thread's busy time per
// applied batch (its CPU time in the event loop's passes), its longest pass, and the
// model update of a refresh re-sorted by delay.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <filesystem>

#include "app/core/controller/core_controller.h"
#include "app/proxies/delay/delay_test.h"
#include "app/proxies/groups/proxy_groups.h"
#include "app/proxies/models/proxies_list_models.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/state/async/when_all.h"
#include "tests/support/placeholder_geo_files.h"
#include "tests/support/standin_core_harness.h"

using namespace qirvo;
using records::List;

namespace {

// Keep this a multiple of kBadges and of the batch size: the badge stride (5000 / 50 = 100) and
// the batch count are both integer divisions.
constexpr int kProxies = 5000;
constexpr int kBadges = 50;
// Also the delay map's key: the badges look their row up under this string, so the tests have to
// run against the same one.
constexpr const char* kUrl = "http://127.0.0.1:9/generate_204";

// Delay results straight into the runtime state, as the store-backed service does.
class StateSelection final : public proxies::ProxySelectionService {
 public:
  explicit StateSelection(state::ProviderContainer& c) : c_(c) {}
  // Nothing is selected and the setters drop what they are given, so a run writes nothing but
  // delays through this service.
  records::Map<std::string, std::string> selectedMap() const override { return {}; }
  std::optional<std::string> currentGroupName() const override { return std::nullopt; }
  QCoro::Task<void> setSelected(std::string, std::string) override { co_return; }
  QCoro::Task<void> setCurrentGroupName(std::optional<std::string>) override { co_return; }
  QCoro::Task<void> setUnfoldSet(records::Set<std::string>) override { co_return; }
  void recordDelay(const proxies::Delay& d) override { c_.readNotifier(state::runtimeAppStateProvider)->setDelay(d); }
  void recordDelays(const std::vector<proxies::Delay>& d) override {
    // The batch goes on as one setDelays call, not as one setDelay per result.
    c_.readNotifier(state::runtimeAppStateProvider)->setDelays(d);
  }
  QCoro::Task<void> clearAll() override { co_return; }

 private:
  state::ProviderContainer& c_;
};

// Watches the groups alone, so the list state does not depend on the delay map; its other fields
// keep their defaults.
const state::Provider<proxies::ProxiesListState> benchListState{
    "benchListState",
    [](state::Ref& ref) {
      proxies::ProxiesListState s;
      s.groups = ref.watch(state::runtimeAppStateProvider.select([](const state::AppState& a) { return a.groups; }));
      return s;
    },
    state::Lifetime::keepAlive};

// 5,000 proxies in one group; pushed with setupConfig, as a scenario this
// size exceeds what one environment variable may hold.
std::string bigConfig() {
  nlohmann::json proxiesList = nlohmann::json::array(), names = nlohmann::json::array();
  for (int i = 0; i < kProxies; ++i) {
    proxiesList.push_back({{"name", "P" + std::to_string(i)}, {"type", "ss"}});
    names.push_back("P" + std::to_string(i));
  }
  // nlohmann::json reads a brace list as an object when each element is a pair starting with a
  // string, and as an array otherwise. So {"DIRECT"} becomes an array of one string, while
  // {{"name", "Proxy"}, ...} becomes an object.
  nlohmann::json config = {
      {"proxies", proxiesList},
      {"proxy-groups",
       {{{"name", "Proxy"}, {"type", "select"}, {"proxies", names}},
        {{"name", "vuvadar-strategy"}, {"type", "fallback"}, {"proxies", {"DIRECT"}}, {"hidden", true}}}},
      {"rules", {"MATCH,Proxy"}}};
  return config.dump();
}

std::string scenario() {
  return nlohmann::json{{"delaySeed", 7}, {"delays", {{"*", {{"value", 80}, {"afterMs", {1, 3}}}}}}}.dump();
}

// Sleeps until an event arrives and tests done() again after each pass. Whatever makes done() true
// has to come with an event on this thread, or the loop sleeps on.
template <typename Pred>
void spin(Pred done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The UI thread's turns: the CPU time this thread spends in each pass of the
// event loop (its blocking wait costs none), summed and the longest kept.
struct TurnMeter {
  // Counts the calling thread only, so it has to be called on the thread being measured. 2 s and 5
  // ns give 2000000005.
  static qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
  template <typename Pred>
  void spin(Pred done) {
    while (!done()) {
      // Read after done() was evaluated, so the predicate's own cost stays out of the turn.
      const qint64 start = threadCpuNs();
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      const qint64 ns = threadCpuNs() - start;
      busy += ns;
      longest = std::max(longest, ns);
    }
  }
  // Both in nanoseconds, and both carry on over repeated spin calls on the same meter.
  qint64 busy = 0, longest = 0;
};

struct Rig {
  Rig() {
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::runtimeAppStateProvider.overrideWith([] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })});
    // The core has to be up before anything below asks for its client.
    if (!core.start(*container)) throw std::runtime_error("the stand-in core did not start");
    controller = std::make_unique<core::CoreController>(core.client(), geo, core::CoreController::Sources{});
    core::SetupParams setup;
    setup.testUrl = kUrl;
    setup.config = bigConfig();
    auto pushed = test::startProbe(core.client().setupConfig(setup));
    spin([&] { return pushed.done(); });
    // setupConfig answers with a message; an empty one means the config was taken.
    if (!pushed.value().isEmpty()) throw std::runtime_error("setupConfig: " + pushed.value().toStdString());
    auto proxiesTask = core.client().getProxies();
    auto reply = test::startProbe(std::move(proxiesTask));
    spin([&] { return reply.done(); });
    groups = proxies::computeGroupsFromProxies(reply.value(), kUrl, {}, {}, state::ProxiesSortType::none);
    // From here benchListState and the currentGroups callback see the 5,000 proxies; the models
    // built later start from this list.
    container->readNotifier(state::runtimeAppStateProvider)->setGroups(groups);
  }
  // The name has to stay the one bigConfig gives its select group, as the lookup's result is
  // dereferenced directly.
  proxies::Group big() const { return *proxies::findGroupByName(groups, "Proxy"); }

  // Members are destroyed from the last to the first: the controller goes before the container,
  // the geo files and the core it was built from.
  test::StandinCoreHarness core{test::StandinCoreHarness::Options{.scenario = scenario(), .listeners = false}};
  test::PlaceholderGeoFiles geo{std::filesystem::temp_directory_path() / "qirvo-bench-geo"};
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<core::CoreController> controller;
  List<proxies::Group> groups;
};

// Made at first use; ended in main while the application still runs.
std::unique_ptr<Rig>& rigSlot() {
  static std::unique_ptr<Rig> r;
  return r;
}
// The benchmarks share one Rig, so the core starts once per process, and delays written by one run
// are still in the runtime state for the next.
Rig& rig() {
  if (!rigSlot()) rigSlot() = std::make_unique<Rig>();
  return *rigSlot();
}

void BM_TestAllWithModels(benchmark::State& state) {
  Rig& r = rig();
  auto* c = r.container.get();
  auto selection = std::make_shared<StateSelection>(*c);
  proxies::DelayTestController tests(
      selection,
      {.currentGroups = [c] { return c->read(state::runtimeAppStateProvider).groups; },
       .realTestUrl = [](const std::optional<std::string>& u) { return u && !u->empty() ? *u : std::string(kUrl); }},
      [&r](std::string url, std::string name) {
        // The measuring goes through CoreController, while the baseline calls the client directly;
        // that difference is part of the ratio.
        return r.controller->getDelay(QString::fromStdString(url), QString::fromStdString(name));
      },
      [c] { c->readNotifier(state::runtimeAppStateProvider)->bumpSortNum(); });
  auto groupsModel = proxies::makeProxyGroupListModel(*c, benchListState);
  auto members = proxies::makeProxyMemberListModel(*c, benchListState, "Proxy");
  std::vector<state::ProviderSubscription> badges;
  int badgeUpdates = 0;
  for (int i = 0; i < kBadges; ++i) {
    // Spreads the badges evenly over the list: P0, P100, P200 and so on up to P4900.
    const std::string name = "P" + std::to_string(i * (kProxies / kBadges));
    badges.push_back(c->listen(state::runtimeAppStateProvider.select([name](const state::AppState& a) {
      const state::DelayRow* row = a.delayMap.find(kUrl);
      // A missing URL row, a missing name and an entry without a value all come out as nullopt, so
      // a badge sees no change between them.
      const std::optional<std::int64_t>* v = row ? row->find(name) : nullptr;
      return v ? *v : std::nullopt;
    }),
                               [&badgeUpdates](const std::optional<std::int64_t>*, const std::optional<std::int64_t>&) {
                                 ++badgeUpdates;
                               }));
  }
  // Taken before the loop, so the group lookup is not timed.
  const List<proxies::Proxy> all = r.big().all;
  qint64 busy = 0, longest = 0;
  for (auto _ : state) {
    // A fresh meter for each full test; the sums outside the loop carry the totals to the
    // counters.
    TurnMeter meter;
    auto run = test::startProbe(tests.testAll(all));
    meter.spin([&] { return run.done(); });
    busy += meter.busy;
    longest = std::max(longest, meter.longest);
  }
  // 3 iterations of 5000 / 10 batches make 1,500; 3e9 ns of busy time would then show as 2 ms per
  // batch.
  const double batches = static_cast<double>(state.iterations()) * (kProxies / proxies::DelayTestCoordinator::kBatchSize);
  state.counters["busy_ms_per_batch"] = busy / 1e6 / batches;
  state.counters["longest_turn_ms"] = longest / 1e6;
  // The total over all iterations, unlike the per-batch figure above.
  state.counters["badge_updates"] = badgeUpdates;
  state.SetItemsProcessed(state.iterations() * kProxies);
}

void BM_BareAsyncTestDelay(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    // The lambda captures nothing and takes the client as a parameter. The closure is a temporary
    // that is gone while the coroutine still runs, so a capture would dangle; the reference
    // parameter is kept in the coroutine's frame.
    auto run = test::startProbe([](core::CoreClient& client) -> QCoro::Task<> {
      // The step of 10 repeats the coordinator's batch size by hand; if the two differ, the ratio
      // compares different amounts of parallel work.
      for (int start = 0; start < kProxies; start += 10) {
        std::vector<QCoro::Task<QString>> batch;
        for (int i = start; i < std::min(kProxies, start + 10); ++i)
          batch.push_back(client.asyncTestDelay(kUrl, QString("P%1").arg(i)));
        auto all = async::whenAll(std::move(batch));
        // The next batch starts when all ten answers are in, so a batch lasts as long as its
        // slowest answer.
        co_await std::move(all);
      }
    }(r.core.client()));
    spin([&] { return run.done(); });
  }
  state.SetItemsProcessed(state.iterations() * kProxies);
}

// A refresh re-sorted by delay reaching the member list: the model's update only.
void BM_ResortedModelUpdate(benchmark::State& state) {
  Rig& r = rig();
  auto model = std::make_unique<proxies::ProxyMemberListModel>([](const proxies::Proxy& p) { return p.name; });
  const List<proxies::Proxy> original = r.big().all;
  std::vector<proxies::Proxy> reversed(original.begin(), original.end());
  std::reverse(reversed.begin(), reversed.end());
  const List<proxies::Proxy> resorted(std::move(reversed));
  // Fills the model before the timing, so the first timed update is a re-sort and not a first
  // fill.
  model->update(original);
  bool flip = false;
  for (auto _ : state) {
    // Alternates the two orders, starting with the reversed one, so the model is never given the
    // order it already holds.
    model->update(flip ? original : resorted);
    flip = !flip;
  }
}

// The fixed count keeps the library from repeating whole runs to find one; a single iteration is
// already 5,000 tests.
BENCHMARK(BM_TestAllWithModels)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareAsyncTestDelay)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ResortedModelUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The stand-in lands beside the test programs.
  if (qEnvironmentVariableIsEmpty("QIRVO_BIN_DIR"))
    qputenv("QIRVO_BIN_DIR", (QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).toLocal8Bit());
  benchmark::Initialize(&argc, argv);
  // The pair is found by name, so the strings have to match the registered functions.
  bench::RatioReporter reporter({{"BM_TestAllWithModels", "BM_BareAsyncTestDelay", "at most 1.5x"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  rigSlot().reset();
  benchmark::Shutdown();
  return 0;
}
