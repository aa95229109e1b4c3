#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/providers/core_params_providers.h"
#include "app/core/providers/core_setup_state.h"
#include "app/state/stores/settings_providers.h"
#include "tests/app/state/derived/settings_fixture.h"

namespace qirvo::core {
namespace {

using qirvo::test::countNotifications;
using qirvo::test::SettingsContainer;
using state::AppSettingProps;
using state::NetworkProps;

TEST(CoreParamsProvidersTest, SetupParamsComeFromTheSelectionAndTheSettings) {
  SettingsContainer s;
  EXPECT_EQ(s.container.read(setupParamsProvider),
            (SetupParams{.selectedMap = {},
                         .testUrl = state::defaultConfig().appSetting.testUrl,
                         .iosPacketTunnelSystemProxy = false,
                         .iosPacketTunnelIncludeAllNetworks = true,
                         .config = ""}));
  s.selection()->setSelected("Proxy", "HK-1");
  s.editAppSetting([](AppSettingProps& a) { a.testUrl = "https://t/204"; });
  s.editNetwork([](NetworkProps& n) {
    n.iosPacketTunnelSystemProxy = true;
    n.iosPacketTunnelIncludeAllNetworks = false;
  });
  const SetupParams p = s.container.read(setupParamsProvider);
  EXPECT_TRUE(records::deepEqual(p.selectedMap, records::Map<std::string, std::string>{{"Proxy", "HK-1"}}));
  EXPECT_EQ(p.testUrl, "https://t/204");
  EXPECT_TRUE(p.iosPacketTunnelSystemProxy);
  EXPECT_FALSE(p.iosPacketTunnelIncludeAllNetworks);
  EXPECT_EQ(p.config, "");
}

TEST(CoreParamsProvidersTest, UpdateParamsComeFromThePatch) {
  SettingsContainer s;
  s.editPatch([](config::ClashConfig& c) {
    c.mixedPort = 7001;
    c.port = 7002;
    c.socksPort = 7003;
    c.redirPort = 7004;
    c.tproxyPort = 7005;
    c.allowLan = true;
    c.findProcessMode = state::FindProcessMode::off;
    c.mode = state::Mode::global;
    c.ipv6 = true;
    c.tun = c.tun.with(&config::Tun::enable, true, &config::Tun::routeAddress, records::List<std::string>{"10.0.0.0/8"});
  });
  s.editAppSetting([](AppSettingProps& a) { a.coreLogLevel = state::LogLevel::debug; });
  const config::ClashConfig patch = s.container.read(state::clashConfigPatchProvider);
  EXPECT_EQ(s.container.read(updateParamsProvider),
            (UpdateParams{.tun = patch.tun.forRouteMode(state::RouteMode::config),
                          .mixedPort = 7001,
                          .port = 7002,
                          .socksPort = 7003,
                          .redirPort = 7004,
                          .tproxyPort = 7005,
                          .allowLan = true,
                          .findProcessMode = state::FindProcessMode::off,
                          .mode = state::Mode::global,
                          .logLevel = state::LogLevel::debug,
                          .ipv6 = true}));
  EXPECT_TRUE(s.container.read(updateParamsProvider).tun.routeAddress.empty());
}

// Only an edit that changes the parameters themselves notifies: fields the
// parameters do not carry (the route mode, whose TUN block is the same on
// this platform, or the DNS block) rebuild them to an equal value.
TEST(CoreParamsProvidersTest, ParametersNotifyOnlyWhenTheyChange) {
  struct Row {
    const char* edit;
    std::function<void(SettingsContainer&)> apply;
    bool setup;
    bool update;
  };
  const std::vector<Row> rows = {
      {"selection", [](SettingsContainer& s) { s.selection()->setSelected("g", "p"); }, true, false},
      {"the same selection again", [](SettingsContainer& s) { s.selection()->setSelected("g", "p"); }, false, false},
      {"unfolded groups", [](SettingsContainer& s) { s.selection()->setUnfoldSet(records::Set<std::string>{"g"}); },
       false, false},
      {"test URL", [](SettingsContainer& s) { s.editAppSetting([](AppSettingProps& a) { a.testUrl = "https://u"; }); },
       true, false},
      {"packet tunnel system proxy",
       [](SettingsContainer& s) { s.editNetwork([](NetworkProps& n) { n.iosPacketTunnelSystemProxy = true; }); }, true,
       false},
      {"packet tunnel all networks",
       [](SettingsContainer& s) { s.editNetwork([](NetworkProps& n) { n.iosPacketTunnelIncludeAllNetworks = false; }); },
       true, false},
      {"core log level",
       [](SettingsContainer& s) { s.editAppSetting([](AppSettingProps& a) { a.coreLogLevel = state::LogLevel::info; }); },
       false, true},
      {"route mode",
       [](SettingsContainer& s) { s.editNetwork([](NetworkProps& n) { n.routeMode = state::RouteMode::bypassPrivate; }); },
       false, false},
      {"mixed port", [](SettingsContainer& s) { s.editPatch([](config::ClashConfig& c) { c.mixedPort = 7100; }); }, false,
       true},
      {"TUN switch",
       [](SettingsContainer& s) {
         s.editPatch([](config::ClashConfig& c) { c.tun = c.tun.with(&config::Tun::enable, !c.tun.enable); });
       },
       false, true},
      {"DNS block",
       [](SettingsContainer& s) {
         s.editPatch([](config::ClashConfig& c) { c.dns = c.dns.with(&config::Dns::enable, !c.dns.enable); });
       },
       false, false},
      {"locale", [](SettingsContainer& s) { s.editAppSetting([](AppSettingProps& a) { a.locale = "ru"; }); }, false,
       false},
      {"system proxy switch",
       [](SettingsContainer& s) { s.editNetwork([](NetworkProps& n) { n.systemProxy = !n.systemProxy; }); }, false,
       false},
  };
  SettingsContainer s;
  auto setup = countNotifications(s.container, setupParamsProvider);
  auto update = countNotifications(s.container, updateParamsProvider);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.edit);
    setup->count = update->count = 0;
    row.apply(s);
    EXPECT_EQ(setup->count, row.setup ? 1 : 0);
    EXPECT_EQ(update->count, row.update ? 1 : 0);
  }
}

// The core's runtime-config apply reads the parameters again from inside the
// change listener; that read must see the new value, not the build in progress.
TEST(CoreParamsProvidersTest, AListenerReadsTheParametersItIsToldAbout) {
  SettingsContainer s;
  std::vector<std::string> errors;
  s.container.setErrorHandler([&](std::exception_ptr e, const std::string& where) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      errors.push_back(where + ": " + x.what());
    }
  });
  std::vector<state::LogLevel> read;
  auto sub = s.container.listen(updateParamsProvider, [&](const UpdateParams*, const UpdateParams& next) {
    const UpdateParams& again = s.container.read(updateParamsProvider);
    EXPECT_EQ(again, next);
    read.push_back(again.logLevel);
  });
  s.editAppSetting([](AppSettingProps& a) { a.coreLogLevel = state::LogLevel::info; });
  s.editPatch([](config::ClashConfig& c) { c.mixedPort = 7100; });
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(read, (std::vector<state::LogLevel>{state::LogLevel::info, state::LogLevel::info}));
  EXPECT_EQ(s.container.read(updateParamsProvider).mixedPort, 7100);
}

TEST(CoreSetupStateTest, TheFlagFollowsTheCountAndNotifiesOnlyItsChanges) {
  struct Step {
    bool begin;
    bool flag;
    int count;
    bool notified;
  };
  // Two overlapping holds, then one end too many: the count stays at 0.
  const std::vector<Step> steps = {{true, true, 1, true},   {true, true, 2, false},   {false, true, 1, false},
                                   {false, false, 0, true}, {false, false, 0, false}, {true, true, 1, true}};
  state::ProviderContainer c;
  EXPECT_FALSE(c.read(coreSetupInProgressProvider));
  auto heard = countNotifications(c, coreSetupInProgressProvider);
  auto counter = c.readNotifier(coreSetupInProgressProvider);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    heard->count = 0;
    if (steps[i].begin)
      counter->begin();
    else
      counter->end();
    EXPECT_EQ(c.read(coreSetupInProgressProvider), steps[i].flag);
    EXPECT_EQ(counter->count(), steps[i].count);
    EXPECT_EQ(heard->count, steps[i].notified ? 1 : 0);
  }
}

TEST(CoreSetupStateTest, StateOutlivesItsWatchers) {
  state::ProviderContainer c;
  c.readNotifier(coreSetupInProgressProvider)->begin();
  c.readNotifier(coreShutdownEpochProvider)->increment();
  c.flushPendingDisposals();
  EXPECT_TRUE(c.read(coreSetupInProgressProvider));
  EXPECT_EQ(c.read(coreShutdownEpochProvider), 1);
}

TEST(CoreSetupStateTest, EveryShutdownRaisesTheEpoch) {
  state::ProviderContainer c;
  EXPECT_EQ(c.read(coreShutdownEpochProvider), 0);
  auto heard = countNotifications(c, coreShutdownEpochProvider);
  auto epoch = c.readNotifier(coreShutdownEpochProvider);
  epoch->increment();
  epoch->increment();
  EXPECT_EQ(c.read(coreShutdownEpochProvider), 2);
  EXPECT_EQ(heard->count, 2);
}

}  // namespace
}  // namespace qirvo::core
