#include <gtest/gtest.h>

#include "tests/support/record_reads.h"

#include "app/state/models/navigation_state.h"
#include "app/state/models/remote_config_state.h"
#include "app/state/models/update_info.h"
#include "app/state/models/view_states.h"

namespace qirvo::state {
namespace {

using records::Json;

using test::expectReads;
using test::ReadRow;

TEST(UpdateRecordsTest, UpdateInfoReading) {
  const UpdateInfo some{.hasUpdate = true, .forceUpdate = false, .promptUpdate = false, .latestVersion = "0.18.0",
                        .releaseNotes = ""};
  expectReads<UpdateInfo>({
      {"empty object gives the defaults", "{}", UpdateInfo{}},
      {"nulls give the defaults", R"({"hasUpdate": null, "latestVersion": null})", UpdateInfo{}},
      {"only some members", R"({"hasUpdate": true, "latestVersion": "0.18.0"})", some},
      {"a flag given as a text", R"({"forceUpdate": "true"})", std::nullopt},
      {"a flag given as a number", R"({"promptUpdate": 1})", std::nullopt},
      {"a text given as a number", R"({"releaseNotes": 5})", std::nullopt},
      {"not an object", R"([])", std::nullopt},
  });
  EXPECT_EQ(UpdateInfo{}.toString(),
            "UpdateInfo(hasUpdate: false, forceUpdate: false, promptUpdate: false, latestVersion: , releaseNotes: )");
  EXPECT_EQ(some.toJson().dump(),
            R"({"hasUpdate":true,"forceUpdate":false,"promptUpdate":false,"latestVersion":"0.18.0","releaseNotes":""})");
}

TEST(UpdateRecordsTest, UpdateActionReading) {
  const auto action = [](UpdateActionType type) { return UpdateAction{.type = type, .url = "u", .sha256 = "h"}; };
  expectReads<UpdateAction>({
      {"APK_DIRECT", R"({"type": "APK_DIRECT", "url": "u", "sha256": "h"})", action(UpdateActionType::apkDirect)},
      {"OPEN_URL", R"({"type": "OPEN_URL", "url": "u", "sha256": "h"})", action(UpdateActionType::openUrl)},
      {"no type", R"({"url": "u", "sha256": "h"})", action(UpdateActionType::openUrl)},
      {"the value name is not the JSON name", R"({"type": "apkDirect", "url": "u", "sha256": "h"})",
       action(UpdateActionType::openUrl)},
      {"lower case", R"({"type": "apk_direct", "url": "u", "sha256": "h"})", action(UpdateActionType::openUrl)},
      {"a type that is no text", R"({"type": 1, "url": "u", "sha256": "h"})", action(UpdateActionType::openUrl)},
      {"absent texts", R"({"type": "APK_DIRECT"})", UpdateAction{.type = UpdateActionType::apkDirect, .url = "", .sha256 = ""}},
      {"a url that is no text", R"({"url": 5})", std::nullopt},
      {"a checksum that is no text", R"({"sha256": false})", std::nullopt},
  });
  EXPECT_EQ(action(UpdateActionType::apkDirect).toJson().dump(), R"({"type":"APK_DIRECT","url":"u","sha256":"h"})");
  EXPECT_EQ(UpdateAction{}.toString(), "UpdateAction(type: UpdateActionType.openUrl, url: , sha256: )");
}

TEST(RemoteConfigStateTest, DefaultState) {
  const RemoteConfigState d = defaultRemoteConfigState();
  EXPECT_FALSE(d.isRemoteSynced);
  EXPECT_FALSE(d.hasConnectionFailure);
  EXPECT_EQ(d.siteConfig, services::builtInSiteConfig());
  EXPECT_EQ(d.siteCode, std::optional<std::string>(""));
  EXPECT_EQ(d.connectivityCheckUrl, "https://www.gstatic.com/generate_204");
  EXPECT_EQ(d.httpdnsConfig, "");
  for (bool off : {d.httpdnsEnabled, d.assetUpdateEnabled, d.memoryDumpExportEnabled, d.memoryDumpAutoCaptureEnabled,
                   d.coreCpuProfileEnabled, d.showSiteCodeInput})
    EXPECT_FALSE(off);
  for (bool on : {d.showBuyPlan, d.showUserMoneyInfo, d.showMembershipInfo, d.showUserPageLinks, d.sensitiveEncryptEnabled})
    EXPECT_TRUE(on);
  EXPECT_EQ(d.assetUpdateManifestUrl, "");
  EXPECT_EQ(d.updateInfo, UpdateInfo{});
  EXPECT_EQ(d.updateAction, UpdateAction{});
  EXPECT_EQ(d.sentryConfig, shell::CrashReportRuntimeConfig{});
  EXPECT_TRUE(d.antiLostInputs.empty());
}

TEST(RemoteConfigStateTest, TextFormListsAllFieldsInOrder) {
  const std::string text = defaultRemoteConfigState().toString();
  const std::vector<std::string> fields = {
      "isRemoteSynced: false",        "hasConnectionFailure: false",   "siteConfig: SiteConfig(baseUrl: ",
      "siteCode: , ",                 "connectivityCheckUrl: https://www.gstatic.com/generate_204",
      "httpdnsConfig: ",              "httpdnsEnabled: false",         "assetUpdateEnabled: false",
      "assetUpdateManifestUrl: ",     "memoryDumpExportEnabled: false", "memoryDumpAutoCaptureEnabled: false",
      "coreCpuProfileEnabled: false", "showSiteCodeInput: false",      "showBuyPlan: true",
      "showUserMoneyInfo: true",      "showMembershipInfo: true",      "showUserPageLinks: true",
      "updateInfo: UpdateInfo(",      "updateAction: UpdateAction(",   "sentryConfig: CrashReportRuntimeConfig(",
      "sensitiveEncryptEnabled: true", "antiLostInputs: [])"};
  ASSERT_EQ(text.rfind("RemoteConfigState(", 0), 0u) << text;
  std::size_t at = 0;
  for (const std::string& f : fields) {
    const std::size_t found = text.find(f, at);
    ASSERT_NE(found, std::string::npos) << f << " after " << at << " in " << text;
    at = found + f.size();
  }
  EXPECT_EQ(at, text.size());
}

TEST(RemoteConfigStateTest, EqualityAndHash) {
  const RemoteConfigState a = defaultRemoteConfigState();
  const services::AntiLostInput url{.type = "url", .data = {{"url", records::OpenJson("https://x")}}};
  const services::AntiLostInput dns{.type = "dns_txt", .data = {{"domain", records::OpenJson("d.example")}}};
  struct Row {
    const char* what;
    RemoteConfigState b;
    bool equal;
  };
  const std::vector<Row> rows = {
      {"an unchanged copy", a.with(&RemoteConfigState::showBuyPlan, true), true},
      {"the last field", a.with(&RemoteConfigState::sensitiveEncryptEnabled, false), false},
      {"the first field", a.with(&RemoteConfigState::isRemoteSynced, true), false},
      {"a nested field", a.with(&RemoteConfigState::updateInfo, UpdateInfo{}.with(&UpdateInfo::hasUpdate, true)), false},
      {"an absent site code", a.with(&RemoteConfigState::siteCode, std::nullopt), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(a == row.b, row.equal);
    if (row.equal) {
      EXPECT_EQ(a.hash(), row.b.hash());
    }
  }
  // Lists compare element by element, in order.
  const auto with = [&](records::List<services::AntiLostInput> l) {
    return a.with(&RemoteConfigState::antiLostInputs, std::move(l));
  };
  EXPECT_EQ(with({url, dns}), with({url, dns}));
  EXPECT_EQ(with({url, dns}).hash(), with({url, dns}).hash());
  EXPECT_NE(with({url, dns}), with({dns, url}));
  EXPECT_NE(with({url}), with({url, url}));
}

TEST(RemoteConfigStateTest, JsonRoundTrip) {
  const RemoteConfigState s = defaultRemoteConfigState().copyWith([](RemoteConfigState& r) {
    r.isRemoteSynced = true;
    r.siteCode = "abc";
    r.updateAction = UpdateAction{.type = UpdateActionType::apkDirect, .url = "u", .sha256 = "h"};
    r.sentryConfig = r.sentryConfig.with(&shell::CrashReportRuntimeConfig::sampleRate, 0.5);
    r.antiLostInputs = {services::AntiLostInput{.type = "url", .data = {{"url", records::OpenJson("https://x")}}}};
  });
  EXPECT_EQ(RemoteConfigState::fromJson(s.toJson()), s);
}

TEST(NavigationRecordsTest, ItemsCompareIconAndBuilderByIdentity) {
  const auto icon = records::Identity<NavigationIcon>::make(NavigationIcon{0xE319});
  const records::Callback<QUrl()> builder = [] { return QUrl("qrc:/dashboard.qml"); };
  const NavigationItem item{.icon = icon,
                            .label = PageLabel::dashboard,
                            .description = std::nullopt,
                            .builder = builder,
                            .keep = false,
                            .path = std::nullopt,
                            .modes = {NavigationItemMode::mobile, NavigationItemMode::desktop}};
  EXPECT_EQ(item, item.with(&NavigationItem::keep, false));
  EXPECT_EQ(item.hash(), item.with(&NavigationItem::keep, false).hash());
  EXPECT_NE(item, item.with(&NavigationItem::icon, records::Identity<NavigationIcon>::make(NavigationIcon{0xE319})));
  EXPECT_NE(item, item.with(&NavigationItem::builder, records::Callback<QUrl()>([] { return QUrl("qrc:/dashboard.qml"); })));
  EXPECT_NE(item, item.with(&NavigationItem::modes, records::List<NavigationItemMode>{NavigationItemMode::desktop,
                                                                                       NavigationItemMode::mobile}));
  EXPECT_EQ(item.toString(),
            "NavigationItem(icon: Instance, label: PageLabel.dashboard, description: null, builder: Closure, keep: false, "
            "path: null, modes: [NavigationItemMode.mobile, NavigationItemMode.desktop])");

  const NavigationState state{.pageLabel = PageLabel::proxies,
                              .navigationItems = {item},
                              .allNavigationItems = {item},
                              .viewMode = ViewMode::laptop,
                              .locale = std::nullopt,
                              .currentIndex = 1,
                              .pageViewIndex = 1};
  EXPECT_EQ(state, state.with(&NavigationState::navigationItems, records::List<NavigationItem>{item}));
  EXPECT_NE(state, state.with(&NavigationState::locale, std::optional<std::string>("en")));
  EXPECT_EQ(NavigationState{}.toString(),
            "NavigationState(pageLabel: PageLabel.dashboard, navigationItems: [], allNavigationItems: [], viewMode: "
            "ViewMode.desktop, locale: null, currentIndex: 0, pageViewIndex: 0)");
}

TEST(ViewStatesTest, StartButtonAndGroups) {
  EXPECT_EQ(StartButtonSelectorState{}.toString(), "StartButtonSelectorState(isInit: false, hasProfile: false)");
  EXPECT_NE((StartButtonSelectorState{.isInit = true, .hasProfile = false}),
            (StartButtonSelectorState{.isInit = false, .hasProfile = true}));

  const proxies::Group a = proxies::Group{}.with(&proxies::Group::name, "a");
  const proxies::Group b = proxies::Group{}.with(&proxies::Group::name, "b");
  const GroupsState ab{.value = {a, b}};
  const GroupsState ab2{.value = {a, b}};
  const GroupsState ba{.value = {b, a}};
  EXPECT_EQ(ab, ab2);
  EXPECT_EQ(ab.hash(), ab2.hash());
  EXPECT_NE(ab, ba);
  EXPECT_EQ(GroupsState{}.toString(), "GroupsState(value: [])");
}

}  // namespace
}  // namespace qirvo::state
