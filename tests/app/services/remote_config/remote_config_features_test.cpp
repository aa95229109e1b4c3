/*
 * Checks how the features a client delivers become one RemoteConfigState. Most tests wrap a JSON
 * object in a fake client, build the state and compare single fields, showing that an unusable
 * value falls back to a default without failing the build. Warnings are counted in the shared
 * viewer log buffer, which is cleared before each test, so counts add up within a test and later
 * expectations depend on earlier builds. The site configuration takes its own path through a
 * resolver, which the last test replaces with a recording one.
 */
#include <gtest/gtest.h>

#include "app/services/remote_config/remote_config_features.h"
#include "app/shell/logging/memory_log_output.h"
#include "tests/app/services/service_fakes.h"

namespace qirvo::services {
namespace {

using records::Json;

// A client whose service delivered exactly these features.
using test::Features;

class RemoteConfigFeatures : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  static QStringList logLines() { return shell::viewerLogBuffer().lines(); }
  // Counts lines, not occurrences: a line holding the text twice still counts once.
  static int linesContaining(const QString& text) {
    int n = 0;
    for (const auto& l : logLines()) n += l.contains(text) ? 1 : 0;
    return n;
  }
  // The client lives only until this call returns, so the tests look at a state whose source is
  // already gone.
  state::RemoteConfigState build(Json features, bool failure = false, const std::string& siteCode = "") {
    Features client(std::move(features));
    return buildRemoteConfigState(&client, failure, siteCode, resolver);
  }
  BuiltInSiteConfigResolver resolver;
};

TEST_F(RemoteConfigFeatures, WithoutAClientEveryFieldTakesItsDefaultAndTheStateIsSynced) {
  const auto s = buildRemoteConfigState(nullptr, true, "abc", resolver);
  auto expected = state::defaultRemoteConfigState();
  // Synced holds even with no client and a reported failure: it says that the state has been
  // built, not that a service answered.
  expected.isRemoteSynced = true;
  expected.hasConnectionFailure = true;
  expected.siteCode = "abc";
  // The built-in site configuration draws a fresh host label each time.
  expected.siteConfig = s.siteConfig;
  EXPECT_EQ(s, expected);
  // The comparison above says nothing about the site configuration, because the expected state
  // borrowed it from the result. Its presence and its fixed part are checked here, and the
  // assertion stops the test before an empty optional is read.
  ASSERT_TRUE(s.siteConfig);
  EXPECT_EQ(s.siteConfig->baseUrl, kBuiltInWebSite);
  EXPECT_TRUE(s.showBuyPlan);
  EXPECT_TRUE(s.sensitiveEncryptEnabled);
  EXPECT_EQ(s.connectivityCheckUrl, state::RemoteConfigState::defaultConnectivityCheckUrl());
}

TEST_F(RemoteConfigFeatures, BooleanFeaturesTakeOnlyJsonBooleans) {
  struct Row {
    Json value;
    bool expected;
  };
  // The same value goes to two features with opposite defaults, true for show_buy_plan and false
  // for httpdns_enabled. The number 0 therefore leaves the first true and the second false, which
  // shows that it was ignored and not converted.
  const Row rows[] = {
      {"false", true}, {false, false}, {true, true}, {0, true}, {nullptr, true}, {Json::array(), true},
  };
  for (const auto& r : rows) {
    const auto s = build({{"show_buy_plan", r.value}, {"httpdns_enabled", r.value}});
    EXPECT_EQ(s.showBuyPlan, r.expected) << r.value.dump();
    // The kind is tested first because get<bool> throws on a value that is not a boolean.
    EXPECT_EQ(s.httpdnsEnabled, r.value.is_boolean() && r.value.get<bool>()) << r.value.dump();
  }
  // Each feature name must reach its own field, and the names do not always agree:
  // enable_sensitive_encrypt sets sensitiveEncryptEnabled.
  const auto all = build({{"asset_update_enabled", true},       {"memory_dump_export_enabled", true},
                          {"memory_dump_auto_capture_enabled", true}, {"core_cpu_profile_enabled", true},
                          {"show_site_code_input", true},       {"show_user_money_info", false},
                          {"show_membership_info", false},      {"show_user_page_links", false},
                          {"enable_sensitive_encrypt", false}});
  EXPECT_TRUE(all.assetUpdateEnabled && all.memoryDumpExportEnabled && all.memoryDumpAutoCaptureEnabled &&
              all.coreCpuProfileEnabled && all.showSiteCodeInput);
  EXPECT_FALSE(all.showUserMoneyInfo || all.showMembershipInfo || all.showUserPageLinks || all.sensitiveEncryptEnabled);
}

TEST_F(RemoteConfigFeatures, TextFeatures) {
  const auto s = build({{"connectivity_check_url", " https://probe.test/generate_204 "},
                        {"asset_update_manifest_url", "  https://assets.test/m.json\n"}});
  EXPECT_EQ(s.connectivityCheckUrl, " https://probe.test/generate_204 ");  // unchanged
  EXPECT_EQ(s.assetUpdateManifestUrl, "https://assets.test/m.json");     // trimmed
  // A value of the wrong kind gives the field's own default, an address for the one and an empty
  // text for the other.
  const auto wrong = build({{"connectivity_check_url", 5}, {"asset_update_manifest_url", true}});
  EXPECT_EQ(wrong.connectivityCheckUrl, state::RemoteConfigState::defaultConnectivityCheckUrl());
  EXPECT_EQ(wrong.assetUpdateManifestUrl, "");
}

TEST_F(RemoteConfigFeatures, HttpdnsConfigBecomesCompactJsonText) {
  // The extra pair of braces around the id makes nodes a list holding one object, as the compact
  // text shows.
  const Json object = {{"enabled", true}, {"nodes", {{{"id", "a"}}}}};
  const std::string compact = R"({"enabled":true,"nodes":[{"id":"a"}]})";
  struct Row {
    Json value;
    std::string expected;
  };
  // An object is written out compactly; a text is parsed first and then written the same way, so
  // spacing and line breaks vanish. A list passes only when it arrives as text: "[1, 2]" gives
  // "[1,2]", but a real list gives an empty text.
  const Row rows[] = {
      {object, compact},
      {"  {\"enabled\" : true,\n \"nodes\": [ {\"id\": \"a\"} ] }  ", compact},
      {"[1, 2]", "[1,2]"},  // a text holding a list passes as the list
      {"", ""},
      {Json::array({1}), ""},
      {12, ""},
      {false, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(build({{"httpdns_config", r.value}}).httpdnsConfig, r.expected) << r.value.dump();
  EXPECT_EQ(build(Json::object()).httpdnsConfig, "");
  // Values of the wrong kind and the empty text are dropped silently; the log line is kept for a
  // text that fails to parse.
  EXPECT_EQ(linesContaining("Invalid JSON for feature"), 0);

  EXPECT_EQ(build({{"httpdns_config", "{not json"}}).httpdnsConfig, "");
  EXPECT_EQ(linesContaining("Invalid JSON for feature \"httpdns_config\""), 1);
}

TEST_F(RemoteConfigFeatures, UpdateInfoAndAction) {
  using state::UpdateActionType;
  // The feature arrives as text here and is parsed first; flags it does not name are false.
  const auto info = build({{"update_info", R"({"hasUpdate": true, "latestVersion": "0.18.0"})"}}).updateInfo;
  EXPECT_EQ(info, (state::UpdateInfo{true, false, false, "0.18.0", ""}));
  const Json full = {{"hasUpdate", true}, {"forceUpdate", true}, {"promptUpdate", true},
                     {"latestVersion", "1"}, {"releaseNotes", "n"}};
  EXPECT_EQ(build({{"update_info", full}}).updateInfo, (state::UpdateInfo{true, true, true, "1", "n"}));
  EXPECT_EQ(build({{"update_info", {{"hasUpdate", nullptr}, {"latestVersion", nullptr}}}}).updateInfo,
            state::UpdateInfo{});
  // One bad field discards the whole record: in the first value hasUpdate is true, yet the result
  // is the plain default.
  const Json defaults[] = {
      R"({"hasUpdate": true, "forceUpdate": "yes"})",  // a field of the wrong kind
      "[1]", "not json", "   ", 3, Json::array(),
  };
  for (const auto& v : defaults) EXPECT_EQ(build({{"update_info", v}}).updateInfo, state::UpdateInfo{}) << v.dump();

  struct Row {
    Json value;
    state::UpdateAction expected;
  };
  // An unknown or missing type is read as openUrl and keeps its url. A url of the wrong kind is
  // stricter and drops the whole action, so the APK_DIRECT beside it is lost too.
  const Row actions[] = {
      {{{"type", "APK_DIRECT"}, {"url", "https://d.test/a"}, {"sha256", "ab"}},
       {UpdateActionType::apkDirect, "https://d.test/a", "ab"}},
      {R"({"type":"APK_DIRECT"})", {UpdateActionType::apkDirect, "", ""}},
      {{{"type", "OPEN_URL"}, {"url", "u"}}, {UpdateActionType::openUrl, "u", ""}},
      {{{"type", "SOMETHING"}, {"url", "u"}}, {UpdateActionType::openUrl, "u", ""}},
      {{{"url", "u"}}, {UpdateActionType::openUrl, "u", ""}},
      {{{"type", "APK_DIRECT"}, {"url", 5}}, {}},  // a url that is not a text: the default
      {"nope", {}},
  };
  for (const auto& r : actions) EXPECT_EQ(build({{"update_action", r.value}}).updateAction, r.expected) << r.value.dump();
}

TEST_F(RemoteConfigFeatures, SentryConfigParseStates) {
  using State = state::CrashReportConfigParseState;
  struct Row {
    // An empty optional means that the feature was not delivered at all.
    std::optional<Json> value;
    State state;
    std::string error;  // its beginning
  };
  // The error tells where the wrong kind was found. The text "7" parses and then proves to be no
  // object, while the bare number 7 is refused before any parsing.
  const Row rows[] = {
      {std::nullopt, State::missing, ""},
      {Json{{"enabled", false}}, State::valid, ""},
      {Json(" {\"enabled\": false} "), State::valid, ""},
      {Json("  "), State::invalid, "empty string"},
      {Json("[1,2]"), State::invalid, "expected JSON object but got array"},
      {Json("7"), State::invalid, "expected JSON object but got number"},
      {Json(7), State::invalid, "unsupported type: number"},
      {Json::array(), State::invalid, "unsupported type: array"},
      {Json("{broken"), State::invalid, "[json.exception.parse_error"},
  };
  for (const auto& r : rows) {
    const auto parsed = parseCrashReportConfigJson(r.value);
    const std::string label = r.value ? r.value->dump() : "none";
    EXPECT_EQ(parsed.state, r.state) << label;
    // The state decides what else is set: a map only when valid, an error only when invalid, and
    // neither when missing.
    EXPECT_EQ(parsed.map.has_value(), r.state == State::valid) << label;
    EXPECT_EQ(parsed.error.has_value(), r.state == State::invalid) << label;
    if (parsed.error) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      // It leaves out the rest of the JSON library's message, which goes on with details of the
      // position.
      EXPECT_EQ(parsed.error->rfind(r.error, 0), 0u) << *parsed.error;
    }
  }
}

TEST_F(RemoteConfigFeatures, SentryConfigFallsBackWithAWarningAndClampsEachValue) {
  EXPECT_EQ(build({{"sentry_config", ""}}).sentryConfig, shell::CrashReportRuntimeConfig{});
  EXPECT_EQ(linesContaining("Sentry 配置无效，已回退默认值: empty string"), 1);
  EXPECT_EQ(build({{"sentry_config", "[1]"}}).sentryConfig, shell::CrashReportRuntimeConfig{});
  EXPECT_EQ(linesContaining("Sentry 配置无效，已回退默认值: expected JSON object but got array"), 1);
  build(Json::object());
  // Both warnings above contain this shorter text, so a total still at 2 means the third build
  // added none.
  EXPECT_EQ(linesContaining("Sentry 配置无效"), 2);  // a missing value is no warning

  struct Row {
    Json config;
    // Each row carries its own check, so it looks only at the fields it is about.
    std::function<bool(const shell::CrashReportRuntimeConfig&)> holds;
    const char* what;
  };
  using C = shell::CrashReportRuntimeConfig;
  // Numbers out of range move to the nearest bound: rates to 0 or 1, log lengths to 256 or 65536,
  // attachment sizes to 65536 or 209715200. So 65537 becomes 65536 and 255 becomes 256. Numeric
  // texts are read as numbers, but the text "false" is not read as a boolean, so enabled stays
  // true. Levels are trimmed and lowercased, and an unknown one becomes "info".
  const Row rows[] = {
      {{{"sample_rate", 5}}, [](const C& c) { return c.sampleRate == 1.0; }, "rate above 1"},
      {{{"sample_rate", -0.5}}, [](const C& c) { return c.sampleRate == 0.0; }, "rate below 0"},
      {{{"sample_rate", " 0.25 "}}, [](const C& c) { return c.sampleRate == 0.25; }, "numeric text"},
      {{{"max_log_length", 10}}, [](const C& c) { return c.maxLogLength == 256; }, "log length below"},
      {{{"max_log_length", 255}}, [](const C& c) { return c.maxLogLength == 256; }, "just below the lower bound"},
      {{{"max_log_length", 256}}, [](const C& c) { return c.maxLogLength == 256; }, "at the lower bound"},
      {{{"max_log_length", 65537}}, [](const C& c) { return c.maxLogLength == 65536; }, "just past the upper bound"},
      {{{"max_log_length", 100000}}, [](const C& c) { return c.maxLogLength == 65536; }, "log length above"},
      {{{"max_attachment_bytes", 1}}, [](const C& c) { return c.maxAttachmentBytes == 65536; }, "attachment below"},
      {{{"max_attachment_bytes", 209715201}},
       [](const C& c) { return c.maxAttachmentBytes == 209715200; },
       "attachment just above"},
      {{{"log_level_min", "  WARNING "}}, [](const C& c) { return c.logLevelMin == "warning"; }, "level case"},
      {{{"log_level_min", "verbose"}}, [](const C& c) { return c.logLevelMin == "info"; }, "unknown level"},
      {{{"max_breadcrumbs", "12"}, {"enabled", "false"}},
       [](const C& c) { return c.maxBreadcrumbs == 12 && c.enabled; },
       "text count read, text boolean not"},
  };
  for (const auto& r : rows) {
    EXPECT_TRUE(r.holds(build({{"sentry_config", r.config}}).sentryConfig)) << r.what;
    // The same settings sent as JSON text must end in the same values.
    EXPECT_TRUE(r.holds(build({{"sentry_config", r.config.dump()}}).sentryConfig)) << r.what << " (as text)";
  }
}

TEST_F(RemoteConfigFeatures, AntiLostInputsFromAListItsTextOrAnInputsMember) {
  const Json list = {{{"type", "url"}, {"data", {{"url", "https://a.test/x"}}}}, {{"type", "dns_txt"}}};
  const AntiLostInput first{"url", {{"url", records::OpenJson(Json("https://a.test/x"))}}};
  const AntiLostInput second{"dns_txt", {}};
  // The list may come directly, as text, or under an inputs member. The second entry has no data
  // and is read with an empty one.
  for (const Json& v : {list, Json(list.dump()), Json{{"inputs", list}}}) {
    const auto inputs = build({{"anti_lost_inputs", v}}).antiLostInputs;
    ASSERT_EQ(inputs.size(), 2u) << v.dump();
    EXPECT_EQ(inputs[0], first);
    EXPECT_EQ(inputs[1], second);
  }
  EXPECT_EQ(linesContaining("解析防失联配置失败"), 0);

  // None of these holds a list, and that counts as nothing configured: the result is empty and no
  // warning is logged.
  for (const Json& v : {Json(Json::object()), Json{{"inputs", nullptr}}, Json(5), Json(true)})
    EXPECT_TRUE(build({{"anti_lost_inputs", v}}).antiLostInputs.empty()) << v.dump();
  EXPECT_EQ(linesContaining("解析防失联配置失败"), 0);

  // One bad entry empties the whole result: in the first value list[0] is well formed but is
  // dropped with its neighbour.
  const Json broken[] = {
      Json::array({list[0], "not an object"}),
      Json::array({{{"type", 3}}}),
      Json("not json"),
      Json("{\"inputs\": []}"),  // a text must hold the list itself
      Json{{"inputs", "[]"}},
  };
  for (const auto& v : broken) EXPECT_TRUE(build({{"anti_lost_inputs", v}}).antiLostInputs.empty()) << v.dump();
  // Five broken values give five lines, one for each build.
  EXPECT_EQ(linesContaining("解析防失联配置失败: "), 5);
}

TEST_F(RemoteConfigFeatures, TheSiteConfigComesFromTheResolverWithTheClientAndSiteCode) {
  struct Recording : SiteConfigResolver {
    // The members are mutable because resolve is const and still has to note what it was given.
    mutable const FeatureSource* client = nullptr;
    mutable std::string siteCode;
    SiteConfig resolve(const FeatureSource* c, const std::string& code) const override {
      client = c;
      siteCode = code;
      SiteConfig s = builtInSiteConfig();
      s.baseUrl = "https://site.test";
      return s;
    }
  } recording;
  Features client;
  const auto s = buildRemoteConfigState(&client, false, "cn2", recording);
  // The resolver must receive the very client passed to the builder, and its answer must reach the
  // state as returned.
  EXPECT_EQ(recording.client, &client);
  EXPECT_EQ(recording.siteCode, "cn2");
  EXPECT_EQ(s.siteConfig->baseUrl, "https://site.test");
  EXPECT_EQ(s.siteCode, "cn2");
  EXPECT_FALSE(s.hasConnectionFailure);
}

}  // namespace
}  // namespace qirvo::services
