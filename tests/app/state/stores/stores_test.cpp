#include <gtest/gtest.h>

#include "app/account/session/auth_state_notifier.h"
#include "app/state/async/fake_time.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/current_time_ticker.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/state/stores/persisted_stores.h"
#include "app/state/stores/proxy_selection_store.h"
#include "app/state/stores/subscription_store.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/memory_config_store.h"

namespace qirvo::state {
namespace {

using account::AuthState;
using account::authStateProvider;
using qirvo::test::FakeSecureHost;
using qirvo::test::loggedCount;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;

std::string entry(const std::string& value) { return PersistStorage::encodeEntry(value); }

// One run of the app over the scripted host; the host's map survives runs.
class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    restart();
  }
  void restart() {
    container.reset();
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        hostMessengerProvider.overrideWithValue(&messenger),
        runtimeAppStateProvider.overrideWith([] { return std::make_shared<RuntimeAppState>(AppState{}); })});
    container->setErrorHandler([this](std::exception_ptr, const std::string& where) { reported.push_back(where); });
  }
  void preload() {
    auto p = startProbe(preloadPersistedStores(*container));
    ASSERT_TRUE(spinUntil([&] { return p.done(); }));
    settle();
  }
  // Every secure-store call issued so far has been answered.
  void settle() { QCoro::waitFor(container->read(secureStorageProvider)->read("settle")); }
  std::vector<QString> writesTo(const std::string& key) const {
    std::vector<QString> out;
    for (const auto& c : host.calls)
      if (c.method == "write" && c.arguments.value("key").toString().toStdString() == key)
        out.push_back(c.arguments.value("value").toString());
    return out;
  }
  platform::Messenger messenger;
  FakeSecureHost host{messenger};
  std::unique_ptr<ProviderContainer> container;
  std::vector<std::string> reported;
};

TEST_F(StoresTest, ValuesWrittenByTheStoresAreReadBackByTheNextRun) {
  preload();
  EXPECT_EQ(container->read(configStoreProvider), defaultConfig());
  EXPECT_EQ(container->read(subscriptionStoreProvider), std::nullopt);
  EXPECT_EQ(container->read(proxySelectionStoreProvider), ProxySelectionState{});
  EXPECT_EQ(QCoro::waitFor(authStateProvider.futureIn(*container)), AuthState{});

  const WindowProps window{.width = 800, .height = 640, .top = 10.0, .left = std::nullopt};
  container->readNotifier(configStoreProvider)->setWindowProps(window);
  container->readNotifier(proxySelectionStoreProvider)->setSelected("Proxy", "HK-1");
  const proxies::Subscription sub{.id = "s1", .content = "proxies: []", .label = "main", .lastUpdateDate = std::nullopt};
  container->readNotifier(subscriptionStoreProvider)->save(sub);
  const AuthState auth{.userId = "u1", .appToken = "tok", .expiresAt = 1900000000, .userInfo = std::nullopt};
  container->readNotifier(authStateProvider)->updateState(auth);
  settle();
  EXPECT_EQ(host.store.at("qirvo_persist.auth_state"),
            entry(R"({"userId":"u1","appToken":"tok","expiresAt":1900000000,"userInfo":null})"));

  restart();
  preload();
  EXPECT_EQ(container->read(configStoreProvider).windowProps, window);
  EXPECT_EQ(container->read(proxySelectionStoreProvider).selectedMap.find("Proxy") != nullptr, true);
  EXPECT_EQ(container->read(subscriptionStoreProvider), sub);
  EXPECT_EQ(QCoro::waitFor(authStateProvider.futureIn(*container)), auth);

  container->readNotifier(subscriptionStoreProvider)->clear();
  settle();
  EXPECT_EQ(host.store.at("qirvo_persist.qirvo_subscription"), entry("null"));
  restart();
  preload();
  EXPECT_EQ(container->read(subscriptionStoreProvider), std::nullopt);
  EXPECT_TRUE(reported.empty());
}

TEST_F(StoresTest, EqualValuesChangeNothingAndWriteNothing) {
  preload();
  host.calls.clear();
  auto config = container->readNotifier(configStoreProvider);
  config->setWindowProps(defaultConfig().windowProps);
  config->setAppSetting(defaultConfig().appSetting);
  config->setNetworkProps(defaultConfig().networkProps);
  config->setVpnProps(defaultConfig().vpnProps);
  config->setClashConfigPatch(defaultConfig().clashConfigPatch);

  auto selection = container->readNotifier(proxySelectionStoreProvider);
  selection->setUnfoldSet(records::Set<std::string>{"a", "b"});
  selection->setSelected("g", "p");
  settle();
  const size_t writes = writesTo("qirvo_persist.proxy_selection").size();
  EXPECT_EQ(writes, 2u);
  selection->setUnfoldSet(records::Set<std::string>{"b", "a"});  // same members, other order
  selection->setSelected("g", "p");
  selection->setSelected("h", "q");  // a new group keeps the others
  settle();
  EXPECT_EQ(writesTo("qirvo_persist.proxy_selection").size(), writes + 1);
  EXPECT_EQ(container->read(proxySelectionStoreProvider).selectedMap.size(), 2u);
  EXPECT_TRUE(writesTo("qirvo_persist.config").empty());
  selection->clear();
  EXPECT_EQ(container->read(proxySelectionStoreProvider), ProxySelectionState{});
}

TEST_F(StoresTest, UndecodableStoredValuesLeaveTheDefaults) {
  host.store["qirvo_persist.proxy_selection"] = entry(R"({"selectedMap":{"g":5},"unfoldSet":[],"currentGroupName":null})");
  host.store["qirvo_persist.auth_state"] = entry(R"({"userId":7})");
  host.store["qirvo_persist.qirvo_subscription"] = entry(R"({"id":"x"})");
  restart();
  preload();
  EXPECT_EQ(container->read(proxySelectionStoreProvider), ProxySelectionState{});
  EXPECT_EQ(QCoro::waitFor(authStateProvider.futureIn(*container)), AuthState{});
  EXPECT_EQ(container->read(subscriptionStoreProvider), std::nullopt);
  EXPECT_EQ(reported.size(), 3u) << "each failure goes to the container's error handling";
  container->readNotifier(proxySelectionStoreProvider)->setCurrentGroupName("g");
  settle();
  EXPECT_EQ(host.store.at("qirvo_persist.proxy_selection"),
            entry(R"({"selectedMap":{},"unfoldSet":[],"currentGroupName":"g"})"));
}

TEST_F(StoresTest, AnUndecodableConfigIsKeptAsideBeforeTheFirstOverwrite) {
  const std::string broken = R"({"appSetting":{"coreLogLevel":"verbose-from-a-newer-version"}})";
  host.store["qirvo_persist.config"] = entry(broken);
  restart();
  preload();
  EXPECT_EQ(container->read(configStoreProvider), defaultConfig());
  EXPECT_EQ(loggedCount("[WARNING] [CONFIG] Stored settings under qirvo_persist.config cannot be read"), 1u);
  EXPECT_EQ(loggedCount("keeping them under qirvo_persist.config.undecodable"), 1u);
  EXPECT_EQ(host.store.at("qirvo_persist.config.undecodable"), entry(broken));

  host.calls.clear();
  container->readNotifier(configStoreProvider)->setVpnProps(defaultConfig().vpnProps.with(&VpnProps::enable, false));
  settle();
  EXPECT_EQ(host.store.at("qirvo_persist.config"), entry(storedConfigText(container->read(configStoreProvider))));
  EXPECT_EQ(host.store.at("qirvo_persist.config.undecodable"), entry(broken)) << "the copy outlives the overwrite";
}

TEST_F(StoresTest, SaveBeforeTheFirstReadWaitsForItSoTheBrokenTextIsKeptFirst) {
  const std::string broken = "[1,2]";
  host.store["qirvo_persist.config"] = entry(broken);
  restart();
  host.holdNext = 1;
  container->read(configStoreProvider);
  auto save = startProbe(container->readNotifier(configStoreProvider)->save());
  ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
  EXPECT_FALSE(save.done());
  host.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return save.done(); }));
  settle();
  std::vector<std::string> order;
  for (const auto& c : host.calls)
    if (c.method == "write") order.push_back(c.arguments.value("key").toString().toStdString());
  EXPECT_EQ(order, (std::vector<std::string>{"qirvo_persist.config.undecodable", "qirvo_persist.config"}));
  EXPECT_EQ(host.store.at("qirvo_persist.config.undecodable"), entry(broken));
  EXPECT_EQ(host.store.at("qirvo_persist.config"), entry(storedConfigText(defaultConfig())));
}

TEST_F(StoresTest, SettingsKeptInMemorySaveWithoutWriting) {
  ProviderContainer memory({configStoreProvider.overrideWith(qirvo::test::memoryConfigStore())});
  auto save = startProbe(memory.readNotifier(configStoreProvider)->save());
  ASSERT_TRUE(spinUntil([&] { return save.done(); }));
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(StoresTest, ExpiredOrMarkedAuthStateIsDeleted) {
  host.store["qirvo_persist.auth_state"] =
      R"({"value":"{\"appToken\":\"old\"}","destroyKey":null,"expireAt":"2000-01-01T00:00:00.000Z"})";
  restart();
  EXPECT_EQ(QCoro::waitFor(authStateProvider.futureIn(*container)), AuthState{});
  settle();
  EXPECT_FALSE(host.store.count("qirvo_persist.auth_state"));
}

TEST_F(StoresTest, AuthStateReadingRules) {
  struct Case {
    std::string text;
    std::optional<AuthState> expected;  // none: unreadable
  };
  account::UserInfo info;
  info.userId = "9";
  info.username = "ann";
  info.userClass = 2;
  info.traffic.todayUsed = 5;
  const std::vector<Case> cases = {
      {R"({})", AuthState{}},
      {R"({"userId":null,"appToken":"","expiresAt":1.9e9,"userInfo":null})",
       AuthState{.userId = std::nullopt, .appToken = "", .expiresAt = 1900000000, .userInfo = std::nullopt}},
      {R"({"expiresAt":12.99})", AuthState{}.with(&AuthState::expiresAt, std::int64_t{12})},
      {R"({"userInfo":{"user_id":"9","username":"ann","class":2.7,"traffic":{"today_used":5}}})",
       AuthState{}.with(&AuthState::userInfo, std::optional<account::UserInfo>(info))},
      {R"({"appToken":5})", std::nullopt},
      {R"({"userInfo":[]})", std::nullopt},
      {R"({"expiresAt":"soon"})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(account::AuthStateNotifier::decode(c.text), *c.expected) << c.text;
    } else {
      EXPECT_THROW(account::AuthStateNotifier::decode(c.text), std::exception) << c.text;
    }
  }
  EXPECT_EQ(account::AuthStateNotifier::encode(AuthState{}.with(&AuthState::userInfo, std::optional(info))),
            R"({"userId":null,"appToken":null,"expiresAt":0,"userInfo":{"user_id":"9","username":"ann","email":"",)"
            R"("class":2,"class_expire":0,"money":"0","traffic":{"total":0,"used":0,"remaining":0,"today_used":5},)"
            R"("node_speedlimit":0,"node_connector":0,"online_ip_count":0}})");
  EXPECT_EQ(records::toText(AuthState{}.with(&AuthState::appToken, std::optional<std::string>("secret"))).find("secret"),
            std::string::npos)
      << "the bearer token stays out of the text form";
}

TEST_F(StoresTest, TickerPublishesTheTimeEverySecond) {
  auto time = std::make_shared<async::FakeTime>();
  ProviderContainer c({currentTimeTickerProvider.overrideWith([time] { return std::make_shared<CurrentTimeTicker>(time); })});
  const std::int64_t start = time->currentMSecsSinceEpoch();
  {
    auto watching = c.listen(currentTimeTickerProvider, [](const std::int64_t*, const std::int64_t&) {});
    EXPECT_EQ(c.read(currentTimeTickerProvider), start);
    time->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(c.read(currentTimeTickerProvider), start);
    time->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(c.read(currentTimeTickerProvider), start + 1000);
  }
  c.flushPendingDisposals();
  EXPECT_EQ(time->pendingTimerCount(), 0u) << "the timer goes once nothing watches the time";
}

TEST_F(StoresTest, FlagsAndQueryText) {
  auto badge = container->listen(showUpdateBadgeProvider, [](const bool*, const bool&) {});
  EXPECT_FALSE(container->read(showUpdateBadgeProvider));
  container->readNotifier(showUpdateBadgeProvider)->set();
  EXPECT_TRUE(container->read(showUpdateBadgeProvider));
  container->readNotifier(showUpdateBadgeProvider)->reset();
  EXPECT_FALSE(container->read(showUpdateBadgeProvider));

  auto query = container->listen(queryProvider(QueryTag::proxies), [](const std::string*, const std::string&) {});
  EXPECT_EQ(container->read(queryProvider(QueryTag::proxies)), "");
  container->readNotifier(runtimeAppStateProvider)->setProxiesQuery("hk");
  EXPECT_EQ(container->read(queryProvider(QueryTag::proxies)), "hk");
}

}  // namespace
}  // namespace qirvo::state
