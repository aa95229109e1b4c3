#include <gtest/gtest.h>

#include <functional>

#include "app/state/models/runtime_app_state.h"
#include "tests/app/state/models/golden_file.h"

namespace qirvo::state {
namespace {

using proxies::Delay;
using proxies::ExternalProvider;
using proxies::Group;

class RuntimeAppStateTest : public ::testing::Test {
 protected:
  explicit RuntimeAppStateTest(AppState seed = initialAppState(false, 14))
      : container_({runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<RuntimeAppState>(seed); })}) {
    sub_ = container_.listen(runtimeAppStateProvider, [this](const AppState*, const AppState&) { ++notified_; });
    notifier_ = container_.readNotifier(runtimeAppStateProvider);
  }
  const AppState& current() { return current_ = container_.read(runtimeAppStateProvider); }

  ProviderContainer container_;
  ProviderSubscription sub_;
  std::shared_ptr<RuntimeAppState> notifier_;
  AppState current_;
  int notified_ = 0;
};

TEST(RuntimeAppStateSeed, AnUnseededStateCannotBeBuilt) {
  ProviderContainer c;
  try {
    c.read(runtimeAppStateProvider);
    FAIL() << "expected a state error";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(),
                 "runtimeAppStateProvider must be seeded at startup. Override it with RuntimeAppState(seed: ...).");
  }
}

TEST_F(RuntimeAppStateTest, TheInitialRecordPrintsEveryFieldInOrder) {
  const AppState& s = current();
  EXPECT_FALSE(s.isService);
  EXPECT_EQ(s.version, 14);
  EXPECT_EQ(s.traffics->capacity(), 30);
  EXPECT_EQ(s.traffics->size(), 0u);
  testing::expectGolden(QIRVO_GOLDEN_DIR "/initial_app_state.txt", s.toString() + "\n");
}

// Each operation called with the value the state already holds: the rule says
// whether a record is still handed on; an equal record tells no listener,
// except a new bounded list of traffic samples, which is always a change.
TEST_F(RuntimeAppStateTest, OperationsWithTheCurrentValue) {
  struct Row {
    const char* name;
    std::function<void(RuntimeAppState&)> op;
    bool publishes;
    bool notifies;
  };
  const std::vector<Row> rows = {
      {"setIsInit", [](auto& n) { n.setIsInit(false); }, true, false},
      {"setInitPhase", [](auto& n) { n.setInitPhase(InitPhase::pending); }, true, false},
      {"setCoreStatus", [](auto& n) { n.setCoreStatus(CoreStatus::connecting); }, true, false},
      {"setGroups", [](auto& n) { n.setGroups({}); }, true, false},
      {"setProviders", [](auto& n) { n.setProviders({}); }, true, false},
      {"addTraffic", [](auto& n) { n.addTraffic({}); }, true, true},
      {"clearTraffics", [](auto& n) { n.clearTraffics(); }, true, true},
      {"toPage", [](auto& n) { n.toPage(PageLabel::dashboard); }, false, false},
      {"setViewSize", [](auto& n) { n.setViewSize({0, 0}); }, false, false},
      {"setSideWidth (-0.0 equals 0.0)", [](auto& n) { n.setSideWidth(-0.0); }, false, false},
      {"setDelay none for an absent entry", [](auto& n) { n.setDelay({"p", "u", std::nullopt}); }, false, false},
      {"clearDelays", [](auto& n) { n.clearDelays(); }, false, false},
      {"setStartMs", [](auto& n) { n.setStartMs(std::nullopt); }, false, false},
      {"setVpnPhase", [](auto& n) { n.setVpnPhase(VpnPhase::stopped); }, false, false},
      {"setUserDisconnected", [](auto& n) { n.setUserDisconnected(false); }, false, false},
      {"updateProvider none", [](auto& n) { n.updateProvider(std::nullopt); }, false, false},
      {"updateProvider unknown name", [](auto& n) { n.updateProvider(ExternalProvider{}.with(&ExternalProvider::name, "x")); }, false, false},
      {"setLocalIp", [](auto& n) { n.setLocalIp(std::nullopt); }, false, false},
      {"setTotalTraffic (0.0 equals 0)", [](auto& n) { n.setTotalTraffic({0.0, 0}); }, false, false},
      {"setLoading", [](auto& n) { n.setLoading(false); }, false, false},
      {"setShowTunPermissionBanner", [](auto& n) { n.setShowTunPermissionBanner(false); }, false, false},
      {"setStartupErrorMessage", [](auto& n) { n.setStartupErrorMessage(std::nullopt); }, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto published = notifier_->publishedCount();
    const int notified = notified_;
    row.op(*notifier_);
    EXPECT_EQ(notifier_->publishedCount() - published, row.publishes ? 1u : 0u);
    EXPECT_EQ(notified_ - notified, row.notifies ? 1 : 0);
  }
}

// A changed value publishes a record in which only that field differs.
TEST_F(RuntimeAppStateTest, OperationsWithANewValueChangeOnlyTheirField) {
  struct Row {
    const char* name;
    std::function<void(RuntimeAppState&)> op;
    std::function<void(AppState&)> expected;
  };
  const List<Group> groups{Group{}.with(&Group::name, "GLOBAL")};
  const std::vector<Row> rows = {
      {"setIsInit", [](auto& n) { n.setIsInit(true); }, [](AppState& s) { s.isInit = true; }},
      {"setInitPhase", [](auto& n) { n.setInitPhase(InitPhase::completed); },
       [](AppState& s) { s.initPhase = InitPhase::completed; }},
      {"toPage", [](auto& n) { n.toPage(PageLabel::proxies); }, [](AppState& s) { s.pageLabel = PageLabel::proxies; }},
      {"setViewSize, same width", [](auto& n) { n.setViewSize({0, 600}); },
       [](AppState& s) { s.viewSize = {0, 600}; }},
      {"setSideWidth", [](auto& n) { n.setSideWidth(80); }, [](AppState& s) { s.sideWidth = 80; }},
      {"setGroups", [groups](auto& n) { n.setGroups(groups); }, [groups](AppState& s) { s.groups = groups; }},
      {"setStartMs", [](auto& n) { n.setStartMs(1700000000000); }, [](AppState& s) { s.startMs = 1700000000000; }},
      {"setVpnPhase", [](auto& n) { n.setVpnPhase(VpnPhase::starting); },
       [](AppState& s) { s.vpnPhase = VpnPhase::starting; }},
      {"setUserDisconnected", [](auto& n) { n.setUserDisconnected(true); },
       [](AppState& s) { s.isUserDisconnected = true; }},
      {"setLocalIp", [](auto& n) { n.setLocalIp("192.168.1.2"); }, [](AppState& s) { s.localIp = "192.168.1.2"; }},
      {"setTotalTraffic", [](auto& n) { n.setTotalTraffic({5, 6.5}); },
       [](AppState& s) { s.totalTraffic = {5, 6.5}; }},
      {"setLoading", [](auto& n) { n.setLoading(true); }, [](AppState& s) { s.loading = true; }},
      {"setProxiesQuery", [](auto& n) { n.setProxiesQuery("hk"); },
       [](AppState& s) { s.queryMap = Map<QueryTag, std::string>{{QueryTag::proxies, "hk"}}; }},
      {"setCoreStatus", [](auto& n) { n.setCoreStatus(CoreStatus::connected); },
       [](AppState& s) { s.coreStatus = CoreStatus::connected; }},
      {"setShowTunPermissionBanner", [](auto& n) { n.setShowTunPermissionBanner(true); },
       [](AppState& s) { s.showTunPermissionBanner = true; }},
      {"setStartupErrorMessage", [](auto& n) { n.setStartupErrorMessage("boom"); },
       [](AppState& s) { s.startupErrorMessage = "boom"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AppState before = current();
    const int notified = notified_;
    row.op(*notifier_);
    EXPECT_EQ(notified_ - notified, 1);
    EXPECT_EQ(current(), before.copyWith(row.expected));
  }
}

TEST_F(RuntimeAppStateTest, AnEmptyQueryIsStoredOnceThenSkipped) {
  notifier_->setProxiesQuery("");
  EXPECT_EQ(notified_, 1);  // no entry differs from an empty entry
  notifier_->setProxiesQuery("");
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(*current().queryMap.find(QueryTag::proxies), "");
}

TEST_F(RuntimeAppStateTest, BumpSortNumCountsUp) {
  EXPECT_EQ(notifier_->bumpSortNum(), 1);
  EXPECT_EQ(notifier_->bumpSortNum(), 2);
  EXPECT_EQ(current().sortNum, 2);
}

TEST_F(RuntimeAppStateTest, DelaysAreStoredPerUrlAndProxy) {
  notifier_->setDelay({"a", "https://t1", 120});
  ASSERT_EQ(notified_, 1);
  const AppState first = current();
  EXPECT_EQ(*first.delayMap.find("https://t1")->find("a"), std::optional<std::int64_t>(120));

  notifier_->setDelay({"a", "https://t1", 120});  // unchanged
  EXPECT_EQ(notified_, 1);

  notifier_->setDelay({"b", "https://t1", -1});
  notifier_->setDelay({"a", "https://t2", 0});
  const DelayMap& m = current().delayMap;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(*m.find("https://t1")->find("a"), std::optional<std::int64_t>(120));
  EXPECT_EQ(*m.find("https://t1")->find("b"), std::optional<std::int64_t>(-1));
  EXPECT_EQ(*m.find("https://t2")->find("a"), std::optional<std::int64_t>(0));
  // The record read earlier is untouched.
  EXPECT_EQ(first.delayMap.find("https://t1")->size(), 1u);

  // A none value replaces a result with an entry that has no delay.
  notifier_->setDelay({"a", "https://t1", std::nullopt});
  const auto* row = current().delayMap.find("https://t1");
  ASSERT_TRUE(row->contains("a"));
  EXPECT_EQ(*row->find("a"), std::nullopt);

  const int before = notified_;
  notifier_->clearDelays();
  EXPECT_EQ(notified_, before + 1);
  EXPECT_TRUE(current().delayMap.empty());
}

TEST_F(RuntimeAppStateTest, ABatchOfDelaysIsOnePublish) {
  notifier_->setDelay({"a", "https://t1", 120});
  notifier_->setDelay({"a", "https://t2", 50});
  const AppState before = current();
  const int heard = notified_;

  notifier_->setDelays({{"b", "https://t1", 80}, {"c", "https://t1", std::nullopt}, {"b", "https://t1", 90},
                        {"a", "https://t3", 7}, {"z", "https://t4", std::nullopt}});
  EXPECT_EQ(notified_, heard + 1) << "one change for the whole batch";
  const DelayMap& m = current().delayMap;
  ASSERT_EQ(m.size(), 3u) << "no empty row for a URL that got nothing";
  EXPECT_EQ(*m.find("https://t1")->find("a"), std::optional<std::int64_t>(120));
  EXPECT_EQ(*m.find("https://t1")->find("b"), std::optional<std::int64_t>(90)) << "the later result wins";
  EXPECT_FALSE(m.find("https://t1")->contains("c")) << "none for an absent entry adds nothing";
  EXPECT_EQ(*m.find("https://t3")->find("a"), std::optional<std::int64_t>(7));
  EXPECT_TRUE(m.find("https://t2")->sharesStorageWith(*before.delayMap.find("https://t2")))
      << "an untouched row is not copied";
  EXPECT_EQ(before.delayMap.find("https://t1")->size(), 1u) << "the earlier record is untouched";

  const int afterBatch = notified_;
  notifier_->setDelays({{"a", "https://t1", 120}, {"x", "https://t9", std::nullopt}});  // nothing new
  notifier_->setDelays({});
  EXPECT_EQ(notified_, afterBatch);
  EXPECT_FALSE(current().delayMap.contains("https://t9"));
}

TEST_F(RuntimeAppStateTest, UpdateProviderReplacesTheEntryInPlace) {
  auto provider = [](const char* name, std::int64_t count) {
    return ExternalProvider{}.with(&ExternalProvider::name, name, &ExternalProvider::count, count);
  };
  const ExternalProvider a = provider("a", 1), b = provider("b", 2), c = provider("c", 3);
  notifier_->setProviders({a, b, c});
  const int before = notified_;

  notifier_->updateProvider(b);  // equal by value
  EXPECT_EQ(notified_, before);

  const ExternalProvider updating = b.with(&ExternalProvider::isUpdating, true);
  notifier_->updateProvider(updating);
  EXPECT_EQ(notified_, before + 1);
  EXPECT_TRUE(records::deepEqual(current().providers, List<ExternalProvider>{a, updating, c}));
}

TEST_F(RuntimeAppStateTest, TrafficKeepsTheNewestThirtySamples) {
  for (int i = 1; i <= 31; ++i) notifier_->addTraffic({i, i * 10});
  const AppState s = current();
  ASSERT_EQ(s.traffics->size(), 30u);
  EXPECT_EQ(s.traffics->front(), (Traffic{2, 20}));
  EXPECT_EQ(s.traffics->back(), (Traffic{31, 310}));

  notifier_->clearTraffics();
  EXPECT_EQ(current().traffics->size(), 0u);
  EXPECT_EQ(current().traffics->capacity(), 30);
  // The earlier record keeps its own samples.
  EXPECT_EQ(s.traffics->size(), 30u);
}

class SeededWithOddFixedFields : public RuntimeAppStateTest {
 protected:
  SeededWithOddFixedFields()
      : RuntimeAppStateTest(initialAppState(true, 13).copyWith([](AppState& s) {
          s.backBlock = true;
          s.packages = List<std::string>{"x"};
          s.systemUiOverlayStyle.statusBarColor = 1;
        })) {}
};

TEST_F(SeededWithOddFixedFields, EveryOperationWritesTheFixedFieldsBack) {
  notifier_->setLoading(true);
  const AppState& s = current();
  EXPECT_FALSE(s.backBlock);
  EXPECT_TRUE(s.packages.empty());
  EXPECT_EQ(s.systemUiOverlayStyle, SystemUiOverlayStyle{});
  EXPECT_TRUE(s.isService);
  EXPECT_EQ(s.version, 13);
}

}  // namespace
}  // namespace qirvo::state
