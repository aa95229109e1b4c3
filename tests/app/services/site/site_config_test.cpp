// The site configuration chosen from the features, the flag truths of the
// site validation and the stored site code.
#include <gtest/gtest.h>

#include <set>

#include "app/services/site/site_config_resolver.h"
#include "app/shell/logging/memory_log_output.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/services/service_fakes.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;

using test::Features;
using test::MemoryStore;

TEST(SiteFeatureKey, IsTheTrimmedCodeOrTheDefault) {
  EXPECT_EQ(siteConfigFeatureKey(""), "qirvo_site_config");
  EXPECT_EQ(siteConfigFeatureKey("   "), "qirvo_site_config");
  EXPECT_EQ(siteConfigFeatureKey(" ab1 "), "ab1_site_config");
}

TEST(FlagBool, ReadsBooleansNumbersAndTheKnownTextsOnly) {
  const struct {
    std::optional<Json> value;
    std::optional<bool> want;
  } cases[] = {
      {Json(true), true}, {Json(false), false}, {Json(0), false}, {Json(2), true}, {Json(-1), true},
      {Json(0.0), false}, {Json(0.5), true}, {Json("Valid"), true}, {Json("VALID"), true}, {Json("true"), true},
      {Json("1"), true}, {Json("Invalid"), false}, {Json("FALSE"), false}, {Json("0"), false},
      {Json("yes"), std::nullopt}, {Json(" true"), std::nullopt}, {Json("valid "), std::nullopt},
      {Json(""), std::nullopt}, {Json(nullptr), std::nullopt}, {Json::array({true}), std::nullopt},
      {Json::object(), std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseFlagBool(c.value), c.want) << (c.value ? c.value->dump() : std::string("none"));
}

TEST(SiteConfigFromFeatures, ReadsTheSitesFeatureAndFallsBackToTheBuiltInOne) {
  FeatureSiteConfigResolver resolver;
  const Features site(Json{{"ab_site_config", {{"baseUrl", "https://ab.example"}, {"apiBaseUrl", "https://api.ab.example/v2"}}},
                           {"bad_site_config", {{"baseUrl", 7}}},
                           {"list_site_config", Json::array({1})},
                           {"qirvo_site_config", {{"baseUrl", "https://default.example"}}}});
  const SiteConfig ab = resolver.resolve(&site, " ab ");
  EXPECT_EQ(ab.baseUrl, "https://ab.example");
  EXPECT_EQ(ab.inAppBaseUrl, "https://ab.example");  // none given: the web site
  EXPECT_EQ(ab.apiBaseUrl, "https://api.ab.example/v2");
  EXPECT_EQ(ab.loginPath, kBuiltInLoginPath);
  EXPECT_EQ(resolver.resolve(&site, "").baseUrl, "https://default.example");

  const SiteConfig builtIn = builtInSiteConfig();
  for (const char* code : {"bad", "list", "missing"}) {
    const SiteConfig c = resolver.resolve(&site, code);
    EXPECT_EQ(c.baseUrl, builtIn.baseUrl) << code;
    EXPECT_TRUE(c.apiBaseUrl.ends_with(std::string(".") + kBuiltInApiDomain + "/api/v2")) << code;
    EXPECT_EQ(c.apiBaseUrl.find("__RANDOM"), std::string::npos) << code;
  }
  EXPECT_EQ(resolver.resolve(nullptr, "ab").baseUrl, builtIn.baseUrl);
}

TEST(SiteConfigFromFeatures, DrawsTheHostLabelsOncePerTemplate) {
  FeatureSiteConfigResolver resolver;
  const auto site = [](const std::string& api) {
    return Features(Json{{"qirvo_site_config",
                          {{"baseUrl", "https://__RANDOM_STRING_8__.web.example"},
                           {"inAppBaseUrl", "https://__RANDOM_STRING_8__.app.example"},
                           {"apiBaseUrl", api}}}});
  };
  const Features first = site("https://__RANDOM_STRING_10__.api.example");
  const SiteConfig a = resolver.resolve(&first, "");
  const SiteConfig b = resolver.resolve(&first, "");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.apiBaseUrl.size(), std::string("https://0123456789.api.example").size());
  EXPECT_EQ(a.baseUrl, "https://__RANDOM_STRING_8__.web.example");  // never expanded

  const Features changed = site("https://__RANDOM_STRING_10__.api2.example");
  const SiteConfig c = resolver.resolve(&changed, "");
  EXPECT_EQ(c.inAppBaseUrl, a.inAppBaseUrl);  // its template did not change
  EXPECT_TRUE(c.apiBaseUrl.ends_with(".api2.example"));
  // Back to the first template: drawn anew, only the last template is kept.
  std::set<std::string> hosts;
  for (int i = 0; i < 3; ++i) {
    hosts.insert(resolver.resolve(&first, "").apiBaseUrl);
    resolver.resolve(&changed, "");
  }
  EXPECT_GT(hosts.size(), 1u);
  EXPECT_EQ(processSiteConfigResolver(), processSiteConfigResolver());
}

TEST(SiteCodeStoreTest, KeepsTheTrimmedCodeAndNeverWritesAnEmptyOne) {
  shell::viewerLogBuffer().clear();
  auto store = std::make_shared<MemoryStore>();
  SiteCodeStore codes(store);
  EXPECT_EQ(waitOrThrow(codes.load()), "");
  waitOrThrow(codes.save("  "));
  EXPECT_EQ(store->writes, 0);
  waitOrThrow(codes.save(" ab1 "));
  EXPECT_EQ(store->values[kSiteCodeKey], "ab1");
  store->values[kSiteCodeKey] = "  cd \n";
  EXPECT_EQ(waitOrThrow(codes.load()), "cd");
  store->refuseWrites = true;
  waitOrThrow(codes.save("ef"));
  bool logged = false;
  for (const auto& line : shell::viewerLogBuffer().lines()) logged |= line.endsWith("[WARNING] [REMOTE_CONFIG] 保存 siteCode 失败");
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace qirvo::services
