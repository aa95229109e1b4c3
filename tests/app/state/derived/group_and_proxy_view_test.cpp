#include <gtest/gtest.h>

#include "app/proxies/groups/proxy_groups.h"

#include <cmath>
#include <limits>

#include "app/core/providers/tray_state_provider.h"
#include "app/state/derived/group_providers.h"
#include "app/state/derived/proxy_view_providers.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/async/fake_time.h"
#include "app/state/derived/view_providers.h"
#include "app/state/stores/current_time_ticker.h"
#include "app/state/stores/flag_notifiers.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_auth_state.h"

namespace qirvo::state {
namespace {

using proxies::Group;
using proxies::Proxy;
using qirvo::test::countNotifications;
using qirvo::test::NotificationCounter;

Proxy member(std::string name, std::string type = "Shadowsocks") {
  Proxy p;
  p.name = std::move(name);
  p.type = std::move(type);
  return p;
}

Group group(std::string name, GroupType type, std::vector<Proxy> all, std::optional<std::string> now = std::nullopt,
            std::optional<std::string> testUrl = std::nullopt, bool hidden = false) {
  Group g;
  g.name = std::move(name);
  g.type = type;
  g.all = records::List<Proxy>(std::move(all));
  g.now = std::move(now);
  g.testUrl = std::move(testUrl);
  if (hidden) g.hidden = true;
  return g;
}

std::vector<std::string> names(const GroupsState& s) {
  std::vector<std::string> out;
  for (const Group& g : s.value) {
    std::string line = g.name + ":";
    for (const Proxy& p : g.all) line += " " + p.name;
    out.push_back(line);
  }
  return out;
}

std::vector<Override> viewOverrides(std::int64_t* now, bool authLoaded) {
  std::vector<Override> o;
  o.push_back(wallClockProvider.overrideWithValue([now] { return *now; }));
  o.push_back(currentTimeTickerProvider.overrideWith([] {
    return std::make_shared<CurrentTimeTicker>(std::make_shared<async::FakeTime>());
  }));
  o.push_back(qirvo::test::authStateOverride(authLoaded ? std::optional(qirvo::test::signedInState()) : std::nullopt));
  return o;
}

// The settings in memory, a fixed wall clock, a ticker that never fires and an
// auth state that loads at once or only when the test says so.
struct Fixture {
  explicit Fixture(bool authLoaded = true) : overrides(viewOverrides(&now, authLoaded)) {
    for (auto& o : overrides) extra.push_back(o);
    container = std::make_unique<ProviderContainer>(base());
  }
  std::vector<Override> base() {
    std::vector<Override> all{
        configStoreProvider.overrideWith([] { return std::make_shared<qirvo::test::MemoryConfigStore>(); }),
        proxySelectionStoreProvider.overrideWith(
            [] { return std::make_shared<qirvo::test::MemoryProxySelectionStore>(); }),
        runtimeAppStateProvider.overrideWith([] { return std::make_shared<RuntimeAppState>(AppState{}); })};
    for (auto& o : extra) all.push_back(o);
    return all;
  }
  RuntimeAppState& runtime() { return *container->readNotifier(runtimeAppStateProvider); }
  ConfigStore& config() { return *container->readNotifier(configStoreProvider); }
  void editPatch(const std::function<void(config::ClashConfig&)>& edit) {
    config().setClashConfigPatch(container->read(configStoreProvider).clashConfigPatch.copyWith(edit));
  }
  void editApp(const std::function<void(AppSettingProps&)>& edit) {
    config().setAppSetting(container->read(configStoreProvider).appSetting.copyWith(edit));
  }
  void editStyle(const std::function<void(ProxiesStyle&)>& edit) {
    std::static_pointer_cast<qirvo::test::MemoryConfigStore>(container->readNotifier(configStoreProvider))
        ->replace(container->read(configStoreProvider).copyWith([&](Config& c) { c.proxiesStyle = c.proxiesStyle.copyWith(edit); }));
  }
  void setGroups(std::vector<Group> groups) { runtime().setGroups(records::List<Group>(std::move(groups))); }

  std::int64_t now = 1'000'000;
  std::vector<Override> overrides;
  std::vector<Override> extra;
  std::unique_ptr<ProviderContainer> container;
};

TEST(GeneratedSlicesTest, ATestUrlChangeNotifiesNoneOfTheseSlices) {
  Fixture f;
  qirvo::test::spinUntil([&] { return !f.container->read(account::authStateProvider).isLoading(); });
  std::vector<std::unique_ptr<NotificationCounter>> counters;
  counters.push_back(countNotifications(*f.container, currentGroupsStateProvider));
  counters.push_back(countNotifications(*f.container, core::trayStateProvider));
  counters.push_back(countNotifications(*f.container, startButtonSelectorStateProvider));
  counters.push_back(countNotifications(*f.container, selectedMapProvider));
  counters.push_back(countNotifications(*f.container, unfoldSetProvider));
  counters.push_back(countNotifications(*f.container, getProxiesColumnsProvider));
  f.editApp([](AppSettingProps& a) { a.testUrl = "https://t.example/204"; });
  for (const auto& c : counters) EXPECT_EQ(c->count, 0) << c->name;
}

TEST(GeneratedSlicesTest, ViewModeAndContentWidthAtTheirEdges) {
  struct Row {
    double width;
    ViewMode mode;
  };
  for (const Row& row : {Row{600, ViewMode::mobile}, Row{600.5, ViewMode::laptop}, Row{840, ViewMode::laptop},
                         Row{840.5, ViewMode::desktop}, Row{std::numeric_limits<double>::quiet_NaN(), ViewMode::desktop}}) {
    SCOPED_TRACE(row.width);
    Fixture f;
    f.runtime().setViewSize(Size{row.width, 500});
    EXPECT_EQ(f.container->read(viewModeProvider), row.mode);
    EXPECT_EQ(f.container->read(isMobileViewProvider), row.mode == ViewMode::mobile);
  }
  Fixture f;
  f.runtime().setViewSize(Size{300, 500});
  f.runtime().setSideWidth(400);
  EXPECT_EQ(f.container->read(contentWidthProvider), -100);
  EXPECT_FALSE(f.container->read(isTVProvider));
}

TEST(GeneratedSlicesTest, RunningTime) {
  struct Row {
    VpnPhase phase;
    std::optional<std::int64_t> startMs;
    std::optional<std::int64_t> expected;
  };
  for (const Row& row : {Row{VpnPhase::starting, 999'000, std::nullopt}, Row{VpnPhase::stopping, 999'000, std::nullopt},
                         Row{VpnPhase::running, std::nullopt, std::nullopt}, Row{VpnPhase::running, 999'000, 1000},
                         Row{VpnPhase::running, 1'000'000, 0}, Row{VpnPhase::running, 1'000'001, 0}}) {
    SCOPED_TRACE(enums::enumText(row.phase));
    Fixture f;
    f.runtime().setStartMs(row.startMs);
    f.runtime().setVpnPhase(row.phase);
    EXPECT_EQ(f.container->read(runningTimeProvider), row.expected);
  }
}

// The one-second clock runs only while a watched running time can change:
// while the VPN runs, not before or after it, and not when nobody watches.
TEST(GeneratedSlicesTest, TheClockTicksOnlyWhileAWatchedRunningTimeRuns) {
  auto time = std::make_shared<async::FakeTime>();
  Fixture f;
  f.extra.push_back(currentTimeTickerProvider.overrideWith([time] { return std::make_shared<CurrentTimeTicker>(time); }));
  f.container = std::make_unique<ProviderContainer>(f.base());
  f.runtime().setStartMs(999'000);
  auto timers = [&] {
    f.container->read(runningTimeProvider);  // rebuilt now, not at the end of the turn
    f.container->flushPendingDisposals();
    return time->pendingTimerCount();
  };
  int changes = 0;
  {
    auto watching = f.container->listen(runningTimeProvider, [&](const auto*, const auto&) { ++changes; });
    EXPECT_EQ(timers(), 0u) << "stopped";
    f.runtime().setVpnPhase(VpnPhase::running);
    EXPECT_EQ(timers(), 1u) << "running";
    f.now += 1000;
    const int before = changes;
    time->advance(std::chrono::seconds(1));
    f.container->read(runningTimeProvider);
    EXPECT_GT(changes, before) << "a tick renews the running time";
    f.runtime().setVpnPhase(VpnPhase::stopping);
    EXPECT_EQ(timers(), 0u) << "stopping";
    f.runtime().setVpnPhase(VpnPhase::running);
    EXPECT_EQ(timers(), 1u) << "running again";
  }
  EXPECT_EQ(timers(), 0u) << "running, but nobody watches";
}

// The clock is read on a tick and when the phase or the start time changes,
// not on any other change of the app state.
TEST(GeneratedSlicesTest, TheRunningTimeReadsTheClockOnlyOnATickOrAStartChange) {
  auto time = std::make_shared<async::FakeTime>();
  Fixture f;
  f.extra.push_back(currentTimeTickerProvider.overrideWith([time] { return std::make_shared<CurrentTimeTicker>(time); }));
  f.container = std::make_unique<ProviderContainer>(f.base());
  f.runtime().setStartMs(999'000);
  f.runtime().setVpnPhase(VpnPhase::running);
  std::vector<std::optional<std::int64_t>> seen;
  auto watching = f.container->listen(runningTimeProvider, [&](const auto*, const auto& v) { seen.push_back(v); });
  EXPECT_EQ(f.container->read(runningTimeProvider), 1000);
  f.now += 400;
  f.runtime().setLoading(true);
  f.runtime().addTraffic({std::int64_t(10), std::int64_t(20)});
  EXPECT_EQ(f.container->read(runningTimeProvider), 1000) << "other state: the last value, no clock";
  EXPECT_TRUE(seen.empty());
  f.now += 600;
  time->advance(std::chrono::seconds(1));
  EXPECT_EQ(f.container->read(runningTimeProvider), 2000) << "a tick";
  f.runtime().setStartMs(1'000'500);
  EXPECT_EQ(f.container->read(runningTimeProvider), 500) << "a new start time";
  EXPECT_EQ(seen, (std::vector<std::optional<std::int64_t>>{2000, 500}));
}

TEST(GeneratedSlicesTest, TheGroupsEachModeShows) {
  const std::vector<Group> reported{
      group("GLOBAL", GroupType::Selector,
            {member("Auto", "URLTest"), member("DIRECT", "Direct"), member("REJECT", "Reject"), member("HK-1"),
             member("x", "DIRECT"), member("y", "REJECT"), member("Relay-1", "Relay")}),
      group("Proxy", GroupType::Selector, {member("HK-1")}), group("Hidden", GroupType::Selector, {member("HK-1")}, {}, {}, true)};
  struct Row {
    Mode mode;
    std::vector<Group> groups;
    std::vector<std::string> expected;
  };
  const std::vector<Group> onlyGroups{group("GLOBAL", GroupType::Selector,
                                            {member("Auto", "URLTest"), member("DIRECT", "Direct"), member("REJECT", "Reject")})};
  for (const Row& row : {Row{Mode::direct, reported, {}}, Row{Mode::global, reported, {"GLOBAL: HK-1"}},
                         Row{Mode::global, onlyGroups, {}}, Row{Mode::rule, reported, {"Proxy: HK-1"}}}) {
    SCOPED_TRACE(enums::enumText(row.mode));
    Fixture f;
    f.editPatch([&](config::ClashConfig& c) { c.mode = row.mode; });
    f.setGroups(row.groups);
    EXPECT_EQ(names(f.container->read(currentGroupsStateProvider)), row.expected);
  }
}

TEST(GeneratedSlicesTest, NotSignedInBeforeTheAuthStateLoads) {
  Fixture f(/*authLoaded=*/false);
  EXPECT_FALSE(f.container->read(startButtonSelectorStateProvider).hasProfile);
  EXPECT_FALSE(f.container->read(core::trayStateProvider).isLoggedIn);
  static_cast<qirvo::test::FakeAuthStateNotifier&>(*f.container->readNotifier(account::authStateProvider))
      .release(qirvo::test::signedInState());
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return f.container->read(startButtonSelectorStateProvider).hasProfile; }));
  EXPECT_TRUE(f.container->read(core::trayStateProvider).isLoggedIn);
}

TEST(GeneratedSlicesTest, TrayStateFollowsItsSources) {
  Fixture f;
  qirvo::test::spinUntil([&] { return !f.container->read(account::authStateProvider).isLoading(); });
  f.editPatch([](config::ClashConfig& c) {
    c.mode = Mode::rule;
    c.mixedPort = 7899;
    c.tun = c.tun.with(&config::Tun::enable, true);
  });
  f.editApp([](AppSettingProps& a) {
    a.locale = "ja";
    a.autoLaunch = true;
  });
  f.setGroups({group("Proxy", GroupType::Selector, {member("HK-1")})});
  f.container->readNotifier(proxySelectionStoreProvider)->setSelected("Proxy", "HK-1");
  f.runtime().setVpnPhase(VpnPhase::running);
  const core::TrayState t = f.container->read(core::trayStateProvider);
  EXPECT_EQ(t.mode, Mode::rule);
  EXPECT_EQ(t.port, 7899);
  EXPECT_TRUE(t.tunEnable);
  EXPECT_TRUE(t.autoLaunch);
  EXPECT_TRUE(t.isStart);
  EXPECT_TRUE(t.isLoggedIn);
  EXPECT_EQ(t.locale, std::optional<std::string>("ja"));
  EXPECT_EQ(t.groups.size(), 1u);
  EXPECT_TRUE(sameValue(t.selectedMap, records::Map<std::string, std::string>{{"Proxy", "HK-1"}}));
}

TEST(ProxyViewProvidersTest, ColumnsPerLayout) {
  struct Row {
    double width;
    std::int64_t standard, tight, loose;
  };
  for (const Row& row : {Row{0, 2, 4, 1}, Row{250, 2, 4, 1}, Row{251, 2, 4, 1}, Row{500, 2, 4, 1}, Row{501, 2, 4, 2},
                         Row{750, 2, 4, 2}, Row{1000, 4, 6, 2}, Row{1001, 4, 6, 4}, Row{-10, 2, 4, 1}}) {
    SCOPED_TRACE(row.width);
    EXPECT_EQ(proxiesColumns(row.width, ProxiesLayout::standard), row.standard);
    EXPECT_EQ(proxiesColumns(row.width, ProxiesLayout::tight), row.tight);
    EXPECT_EQ(proxiesColumns(row.width, ProxiesLayout::loose), row.loose);
  }
  Fixture f;
  f.runtime().setViewSize(Size{1001, 500});
  f.editStyle([](ProxiesStyle& s) { s.layout = ProxiesLayout::tight; });
  EXPECT_EQ(f.container->read(getProxiesColumnsProvider), 6);
}

TEST(ProxyViewProvidersTest, RealTestUrlFilterAndListState) {
  Fixture f;
  const std::string appUrl = f.container->read(appSettingProvider).testUrl;
  EXPECT_EQ(f.container->read(getRealTestUrlProvider(std::nullopt)), appUrl);
  EXPECT_EQ(f.container->read(getRealTestUrlProvider(std::string())), appUrl);
  EXPECT_EQ(f.container->read(getRealTestUrlProvider(std::string("https://own/204"))), "https://own/204");

  f.setGroups({group("Proxy", GroupType::Selector, {member("HK-Fast"), member("JP-1"), member("hk-slow")}),
               group("Other", GroupType::Selector, {member("US-1")})});
  EXPECT_EQ(names(f.container->read(filterGroupsStateProvider("hK"))), (std::vector<std::string>{"Proxy: HK-Fast hk-slow"}));
  EXPECT_TRUE(f.container->read(filterGroupsStateProvider("nowhere")).value.empty());
  EXPECT_EQ(names(f.container->read(filterGroupsStateProvider(""))).size(), 2u);

  f.runtime().setProxiesQuery("us");
  f.editPatch([](config::ClashConfig& c) { c.mode = Mode::global; });
  f.setGroups({group("GLOBAL", GroupType::Selector, {member("US-1"), member("HK-1")})});
  const proxies::ProxiesListState list = f.container->read(proxiesListStateProvider);
  EXPECT_TRUE(list.isGlobalMode);
  ASSERT_EQ(list.groups.size(), 1u);
  EXPECT_EQ(list.groups[0].all.size(), 1u);
}

TEST(ProxyViewProvidersTest, DelaysAndSelectedNames) {
  Fixture f;
  const std::string appUrl = f.container->read(appSettingProvider).testUrl;
  f.setGroups({group("Proxy", GroupType::Selector, {member("Auto"), member("HK-1")}),
               group("Auto", GroupType::URLTest, {member("JP-1"), member("HK-1")}, "JP-1", "https://auto/204"),
               group("Manual", GroupType::Selector, {member("HK-1")}, "HK-1")});
  f.container->readNotifier(proxySelectionStoreProvider)->setSelected("Proxy", "Auto");
  f.container->readNotifier(proxySelectionStoreProvider)->setSelected("Ghost", "HK-1");
  f.runtime().setDelays({proxies::Delay{"HK-1", appUrl, 80}, proxies::Delay{"JP-1", "https://auto/204", 120}});

  // "Proxy" follows its choice into "Auto", whose own test URL holds the delay.
  EXPECT_EQ(f.container->read(getDelayProvider(DelayKey{"Proxy", std::nullopt})), 120);
  EXPECT_EQ(f.container->read(getDelayProvider(DelayKey{"HK-1", std::nullopt})), 80);
  EXPECT_EQ(f.container->read(getDelayProvider(DelayKey{"Never", std::nullopt})), std::nullopt);
  EXPECT_EQ(f.container->read(realSelectedProxyStateProvider("Proxy")),
            (proxies::SelectedProxyState{"JP-1", true, "https://auto/204"}));

  EXPECT_EQ(f.container->read(getSelectedProxyNameProvider("Ghost")), std::nullopt);
  EXPECT_EQ(f.container->read(getSelectedProxyNameProvider("Auto")), "JP-1");
  EXPECT_EQ(f.container->read(getSelectedProxyNameProvider("Manual")), "HK-1");
  EXPECT_EQ(f.container->read(getProxyNameProvider("Ghost")), "HK-1");
}

TEST(ProxyViewProvidersTest, ResolutionStopsAtCyclesAndEmptyChoices) {
  const records::List<Group> groups{group("A", GroupType::Selector, {member("B")}, "B"),
                                    group("B", GroupType::Selector, {member("A")}, "A", "https://b/204"),
                                    group("Empty", GroupType::Selector, {})};
  // Back at A through B: the state carries B's test URL.
  EXPECT_EQ(proxies::resolveSelectedProxy("A", groups, {}), (proxies::SelectedProxyState{"A", true, "https://b/204"}));
  EXPECT_EQ(proxies::resolveSelectedProxy("Empty", groups, {}), (proxies::SelectedProxyState{"Empty", true, std::nullopt}));
  EXPECT_EQ(proxies::resolveSelectedProxy("", groups, {}), (proxies::SelectedProxyState{"", false, std::nullopt}));
  // A stored choice wins over now for a selector; now wins for an automatic group.
  const records::List<Group> two{group("S", GroupType::Selector, {}, "x"), group("F", GroupType::Fallback, {}, "y")};
  EXPECT_EQ(proxies::resolveSelectedProxy("S", two, {{"S", "z"}}).proxyName, "z");
  EXPECT_EQ(proxies::resolveSelectedProxy("F", two, {{"F", "z"}}).proxyName, "y");
}

TEST(ProxyViewProvidersTest, ABadgeRebuildsOnlyForItsOwnEntry) {
  Fixture f;
  const std::string appUrl = f.container->read(appSettingProvider).testUrl;
  f.setGroups({});
  auto mine = countNotifications(*f.container, getDelayProvider(DelayKey{"HK-1", std::nullopt}));
  auto other = countNotifications(*f.container, getDelayProvider(DelayKey{"JP-1", std::nullopt}));
  f.runtime().setDelay(proxies::Delay{"HK-1", appUrl, 80});
  EXPECT_EQ(mine->count, 1);
  EXPECT_EQ(other->count, 0);
}

TEST(ProxyViewProvidersTest, TheGroupRefreshTriple) {
  Fixture f;
  auto counter = countNotifications(*f.container, needUpdateGroupsProvider);
  f.runtime().toPage(PageLabel::proxies);
  EXPECT_EQ(f.container->read(needUpdateGroupsProvider), (GroupRefreshSignal{true, 0, ProxiesSortType::none}));
  f.runtime().bumpSortNum();
  f.editStyle([](ProxiesStyle& s) { s.sortType = ProxiesSortType::delay; });
  f.runtime().toPage(PageLabel::dashboard);
  EXPECT_EQ(f.container->read(needUpdateGroupsProvider), (GroupRefreshSignal{false, 1, ProxiesSortType::delay}));
  EXPECT_EQ(counter->count, 4);
  f.runtime().toPage(PageLabel::logs);  // still not the proxies page
  EXPECT_EQ(counter->count, 4);
}

}  // namespace
}  // namespace qirvo::state
