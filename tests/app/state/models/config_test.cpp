#include <gtest/gtest.h>

#include <functional>

#include "app/state/models/config.h"
#include "tests/app/state/models/golden_file.h"

namespace qirvo::state {
namespace {

Config read(const std::string& text) { return Config::fromJson(Json::parse(text)); }

TEST(ConfigTest, TheDefaultsAsStored) {
  const Json j = defaultConfig().toJson();
  testing::expectGolden(QIRVO_GOLDEN_DIR "/default_config.json", j.dump(2) + "\n");
  // The stored text is the compact form of the same object.
  EXPECT_EQ(storedConfigText(defaultConfig()), j.dump());
  EXPECT_EQ(defaultConfig().appSetting.testUrl, "https://www.gstatic.com/generate_204");
  EXPECT_EQ(defaultConfig().networkProps.bypassDomain.size(), 17u);
}

TEST(ConfigTest, RoundTrips) {
  EXPECT_EQ(read(storedConfigText(defaultConfig())), defaultConfig());
  EXPECT_EQ(read("{}"), defaultConfig());

  Config c = defaultConfig().copyWith([](Config& c) {
    c.appSetting.locale = "ja";
    c.appSetting.dashboardWidgets = List<DashboardWidget>{DashboardWidget::memoryInfo};
    c.appSetting.coreLogLevel = LogLevel::debug;
    c.networkProps.bypassDomain = List<std::string>{"*.example"};
    c.networkProps.routeMode = RouteMode::bypassPrivate;
    c.vpnProps.accessControl.acceptList = List<std::string>{"com.example"};
    c.vpnProps.accessControl.mode = AccessControlMode::acceptSelected;
    c.proxiesStyle.cardType = ProxyCardType::min;
    c.windowProps = WindowProps{1024.5, 700, 10, -20};
    c.clashConfigPatch = c.clashConfigPatch.withMixedPort(7891);
  });
  EXPECT_EQ(read(storedConfigText(c)), c);
}

TEST(ConfigTest, AWindowSizeAloneKeepsEverythingElseDefault) {
  const Config c = read(R"({"windowProps": {"width": 1024, "height": 700}})");
  EXPECT_EQ(c, defaultConfig().with(&Config::windowProps, WindowProps{1024.0, 700.0, std::nullopt, std::nullopt}));
  const Json back = c.toJson()["windowProps"];
  EXPECT_EQ(back.dump(), R"({"width":1024.0,"height":700.0,"top":null,"left":null})");
}

// One row per reading rule: the stored text, and what the reading gives or
// that it fails.
TEST(ConfigTest, ReadingRules) {
  struct Row {
    const char* what;
    const char* text;
    std::function<Config()> expected;  // null: the reading fails
  };
  const auto withApp = [](std::function<void(AppSettingProps&)> edit) {
    return [edit] { return defaultConfig().with(&Config::appSetting, defaultConfig().appSetting.copyWith(edit)); };
  };
  const std::vector<Row> rows = {
      {"null members are defaults", R"({"appSetting": null, "windowProps": {"top": null}, "clashConfigPatch": null})",
       [] { return defaultConfig(); }},
      {"an unknown card name gives the default cards",
       R"({"appSetting": {"dashboardWidgets": ["tunButton", "clock"], "showLogs": true}})",
       withApp([](AppSettingProps& a) { a.showLogs = true; })},
      {"a number among the cards too", R"({"appSetting": {"dashboardWidgets": [1]}})", withApp([](auto&) {})},
      {"known cards are kept in order", R"({"appSetting": {"dashboardWidgets": ["memoryInfo", "vpnButton"]}})",
       withApp([](AppSettingProps& a) {
         a.dashboardWidgets = List<DashboardWidget>{DashboardWidget::memoryInfo, DashboardWidget::vpnButton};
       })},
      {"cards that are not a list fail", R"({"appSetting": {"dashboardWidgets": "tunButton"}})", nullptr},
      {"an unknown log level fails", R"({"appSetting": {"coreLogLevel": "verbose"}})", nullptr},
      {"an enumeration name of a newer version fails", R"({"networkProps": {"routeMode": "smart"}})", nullptr},
      {"a part that is not an object fails", R"({"appSetting": "x"})", nullptr},
      {"a nested part that is not an object fails", R"({"vpnProps": {"accessControl": []}})", nullptr},
      {"a flag written as a text fails", R"({"networkProps": {"systemProxy": "true"}})", nullptr},
      {"a list element that is not a text fails", R"({"networkProps": {"bypassDomain": ["a", 1]}})", nullptr},
      {"a text written as a number fails", R"({"appSetting": {"locale": 1}})", nullptr},
      {"a whole number for a real", R"({"windowProps": {"left": 5}})",
       [] { return defaultConfig().with(&Config::windowProps, WindowProps{750, 600, std::nullopt, 5.0}); }},
      {"a broken dns block gives the default block and keeps the rest",
       R"({"clashConfigPatch": {"mixed-port": 7000, "dns": {"enable": "yes", "listen": "127.0.0.1:53"}}})",
       [] { return defaultConfig().with(&Config::clashConfigPatch, config::ClashConfig{}.withMixedPort(7000)); }},
      {"a tun member that is not an object fails", R"({"clashConfigPatch": {"tun": 1}})", nullptr},
      {"a patch that is not an object fails", R"({"clashConfigPatch": []})", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.expected) {
      EXPECT_EQ(read(row.text), row.expected());
    } else {
      EXPECT_THROW(read(row.text), records::DecodeError);
    }
  }
}

TEST(ConfigTest, AnUndecodableStoredTextIsReportedWithTheDefaults) {
  for (const char* text : {R"({"networkProps": {"routeMode": "smart"}})", "[1]", "{not json", ""}) {
    SCOPED_TRACE(text);
    const StoredConfigRead r = readStoredConfig(text);
    EXPECT_TRUE(r.undecodable);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.config, defaultConfig());
  }
  const StoredConfigRead ok = readStoredConfig(R"({"appSetting": {"autoRun": true}})");
  EXPECT_FALSE(ok.undecodable);
  EXPECT_TRUE(ok.config.appSetting.autoRun);
}

TEST(ConfigTest, ThePatchMapOfAStoredConfig) {
  EXPECT_EQ(Config::clashConfigPatchJson(Json::parse(R"({"clashConfigPatch": {"port": 1}})")).dump(), R"({"port":1})");
  const Json fallback = Config::clashConfigPatchJson(Json::parse("{}"));
  EXPECT_EQ(fallback.dump(), Json({{"tun", config::Tun{}.toJson()}}).dump());
  EXPECT_EQ(config::ClashConfig::fromJson(fallback), config::ClashConfig{});
}

TEST(ConfigTest, TextFormNamesEveryPart) {
  const std::string text = defaultConfig().toString();
  EXPECT_EQ(text.rfind("Config(appSetting: AppSettingProps(locale: null, dashboardWidgets: [DashboardWidget.networkSpeed, ", 0),
            0u);
  EXPECT_NE(text.find("windowProps: WindowProps(width: 750.0, height: 600.0, top: null, left: null)"),
            std::string::npos);
}

}  // namespace
}  // namespace qirvo::state
