#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/state/stores/settings_providers.h"
#include "tests/app/state/derived/settings_fixture.h"

namespace qirvo::state {
namespace {

using qirvo::test::countNotifications;
using qirvo::test::NotificationCounter;
using qirvo::test::SettingsContainer;

TEST(SettingsProvidersTest, SlicesAreTheFieldsOfTheSettings) {
  SettingsContainer s;
  const Config& config = defaultConfig();
  EXPECT_EQ(s.container.read(appSettingProvider), config.appSetting);
  EXPECT_EQ(s.container.read(windowSettingProvider), config.windowProps);
  EXPECT_EQ(s.container.read(vpnSettingProvider), config.vpnProps);
  EXPECT_EQ(s.container.read(networkSettingProvider), config.networkProps);
  EXPECT_EQ(s.container.read(proxiesStyleSettingProvider), config.proxiesStyle);
  EXPECT_EQ(s.container.read(clashConfigPatchProvider), config.clashConfigPatch);
  EXPECT_EQ(s.container.read(needSetupProvider), config.clashConfigPatch.dns);

  s.editPatch([](config::ClashConfig& c) { c.dns = c.dns.with(&config::Dns::ipv6, !c.dns.ipv6); });
  EXPECT_EQ(s.container.read(needSetupProvider), s.container.read(configStoreProvider).clashConfigPatch.dns);
  EXPECT_NE(s.container.read(needSetupProvider), config.clashConfigPatch.dns);
}

TEST(SettingsProvidersTest, RunState) {
  struct Row {
    VpnPhase phase;
    bool isStart;
  };
  SettingsContainer s;
  for (const Row& row : {Row{VpnPhase::starting, true}, Row{VpnPhase::running, true}, Row{VpnPhase::stopping, true},
                         Row{VpnPhase::stopped, false}}) {
    SCOPED_TRACE(enums::enumText(row.phase));
    s.runtime()->setVpnPhase(row.phase);
    EXPECT_EQ(s.container.read(vpnPhaseProvider), row.phase);
    EXPECT_EQ(s.container.read(isStartProvider), row.isStart);
  }
}

TEST(SettingsProvidersTest, ProxyStateFollowsRunStateSwitchAndPort) {
  SettingsContainer s;
  EXPECT_EQ(s.container.read(proxyStateProvider),
            (network::ProxyState{.isStart = false,
                                 .systemProxy = defaultConfig().networkProps.systemProxy,
                                 .bypassDomain = defaultConfig().networkProps.bypassDomain,
                                 .port = 7890}));
  s.runtime()->setVpnPhase(VpnPhase::running);
  s.editNetwork([](NetworkProps& n) {
    n.systemProxy = false;
    n.bypassDomain = records::List<std::string>{"*.lan"};
  });
  s.editPatch([](config::ClashConfig& c) { c.mixedPort = 7891; });
  EXPECT_EQ(s.container.read(proxyStateProvider),
            (network::ProxyState{.isStart = true, .systemProxy = false, .bypassDomain = {"*.lan"}, .port = 7891}));
}

// Each provider hears exactly the changes of its own slice: every edit below
// changes one field, and only the providers listed for it may notify (once).
TEST(SettingsProvidersTest, EachSliceNotifiesOnlyForItsOwnFields) {
  struct Row {
    const char* edit;
    std::function<void(SettingsContainer&)> apply;
    std::set<std::string> notified;
  };
  const std::vector<Row> rows = {
      {"appSetting.testUrl", [](SettingsContainer& s) { s.editAppSetting([](AppSettingProps& a) { a.testUrl = "https://t/204"; }); },
       {"appSettingProvider"}},
      {"appSetting.coreLogLevel",
       [](SettingsContainer& s) { s.editAppSetting([](AppSettingProps& a) { a.coreLogLevel = LogLevel::debug; }); },
       {"appSettingProvider"}},
      {"appSetting.locale", [](SettingsContainer& s) { s.editAppSetting([](AppSettingProps& a) { a.locale = "ja"; }); },
       {"appSettingProvider"}},
      {"networkProps.systemProxy",
       [](SettingsContainer& s) { s.editNetwork([](NetworkProps& n) { n.systemProxy = !n.systemProxy; }); },
       {"networkSettingProvider", "proxyStateProvider"}},
      {"networkProps.bypassDomain",
       [](SettingsContainer& s) { s.editNetwork([](NetworkProps& n) { n.bypassDomain = n.bypassDomain.appended("x"); }); },
       {"networkSettingProvider", "proxyStateProvider"}},
      {"networkProps.autoSetSystemDns",
       [](SettingsContainer& s) { s.editNetwork([](NetworkProps& n) { n.autoSetSystemDns = !n.autoSetSystemDns; }); },
       {"networkSettingProvider"}},
      {"clashConfigPatch.mixedPort",
       [](SettingsContainer& s) { s.editPatch([](config::ClashConfig& c) { c.mixedPort = 7999; }); },
       {"clashConfigPatchProvider", "proxyStateProvider"}},
      {"clashConfigPatch.dns",
       [](SettingsContainer& s) {
         s.editPatch([](config::ClashConfig& c) { c.dns = c.dns.with(&config::Dns::enable, !c.dns.enable); });
       },
       {"clashConfigPatchProvider", "needSetupProvider"}},
      {"clashConfigPatch.rules",
       [](SettingsContainer& s) { s.editPatch([](config::ClashConfig& c) { c.rules = c.rules.appended("MATCH,DIRECT"); }); },
       {"clashConfigPatchProvider"}},
      {"windowProps", [](SettingsContainer& s) { s.config()->setWindowProps(WindowProps{}.with(&WindowProps::width, 900.0)); },
       {"windowSettingProvider"}},
      {"vpnProps", [](SettingsContainer& s) { s.config()->setVpnProps(VpnProps{}.with(&VpnProps::ipv6, true)); },
       {"vpnSettingProvider"}},
      {"proxiesStyle",
       [](SettingsContainer& s) {
         s.replaceConfig([](Config& c) { c.proxiesStyle = c.proxiesStyle.with(&ProxiesStyle::sortType, ProxiesSortType::delay); });
       },
       {"proxiesStyleSettingProvider"}},
      {"an equal patch", [](SettingsContainer& s) { s.editPatch([](config::ClashConfig&) {}); }, {}},
      {"vpnPhase stopped to starting", [](SettingsContainer& s) { s.runtime()->setVpnPhase(VpnPhase::starting); },
       {"vpnPhaseProvider", "isStartProvider", "proxyStateProvider"}},
      {"vpnPhase starting to running", [](SettingsContainer& s) { s.runtime()->setVpnPhase(VpnPhase::running); },
       {"vpnPhaseProvider"}},
      {"an unrelated runtime field", [](SettingsContainer& s) { s.runtime()->setLoading(true); }, {}},
      {"the proxy selection", [](SettingsContainer& s) { s.selection()->setSelected("g", "p"); }, {}},
  };
  SettingsContainer s;
  std::vector<std::unique_ptr<NotificationCounter>> counters;
  counters.push_back(countNotifications(s.container, appSettingProvider));
  counters.push_back(countNotifications(s.container, windowSettingProvider));
  counters.push_back(countNotifications(s.container, vpnSettingProvider));
  counters.push_back(countNotifications(s.container, networkSettingProvider));
  counters.push_back(countNotifications(s.container, proxiesStyleSettingProvider));
  counters.push_back(countNotifications(s.container, clashConfigPatchProvider));
  counters.push_back(countNotifications(s.container, needSetupProvider));
  counters.push_back(countNotifications(s.container, isStartProvider));
  counters.push_back(countNotifications(s.container, vpnPhaseProvider));
  counters.push_back(countNotifications(s.container, proxyStateProvider));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.edit);
    for (auto& c : counters) c->count = 0;
    row.apply(s);
    for (auto& c : counters) EXPECT_EQ(c->count, row.notified.count(c->name) ? 1 : 0) << c->name;
  }
}

TEST(SettingsProvidersTest, OnlyIsStartStaysWithoutWatchers) {
  SettingsContainer s;
  {
    auto a = countNotifications(s.container, isStartProvider);
    auto b = countNotifications(s.container, appSettingProvider);
    auto c = countNotifications(s.container, vpnPhaseProvider);
  }
  s.container.flushPendingDisposals();
  EXPECT_TRUE(s.container.exists(isStartProvider));
  EXPECT_FALSE(s.container.exists(appSettingProvider));
  EXPECT_FALSE(s.container.exists(vpnPhaseProvider));
}

}  // namespace
}  // namespace qirvo::state
