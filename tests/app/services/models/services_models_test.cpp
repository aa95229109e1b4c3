/*
 * Checks the plain records the services read from JSON and write back: site addresses,
 * feature-flag settings, an input with open-ended data, and a reply envelope around a payload.
 * Most tests walk a table of JSON texts through fromJson, where an empty expected value stands for
 * a DecodeError, then compare the record, its text form or its hash. Random placeholders come
 * first because the site and flag records hold address templates made of them. The flag tests then
 * show which operations keep a drawn host and which draw again.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <set>

#include "app/services/models/anti_lost_input.h"
#include "app/services/models/api_response.h"
#include "app/services/models/feature_flag_config.h"
#include "app/services/models/random_placeholders.h"
#include "app/services/models/site_config.h"
#include "app/account/models/account_replies.h"

namespace qirvo::services {
namespace {

using records::Json;
using records::OpenJson;

// The pattern is anchored at both ends, so the whole text has to match. A plain search would
// accept leftovers, such as untrimmed spaces around an address.
bool matches(const std::string& text, const char* pattern) {
  return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern)))
      .match(QString::fromStdString(text))
      .hasMatch();
}

TEST(RandomPlaceholdersTest, Expansion) {
  struct Row {
    const char* text;
    const char* pattern;  // what the expansion must look like
  };
  const std::vector<Row> rows = {
      {"https://__RANDOM_STRING_8__.example.net", "https://[a-z0-9]{8}\\.example\\.net"},
      {"https://__RANDOM_STRING_1__.x", "https://[a-z0-9]\\.x"},
      {"https://__RANDOM_STRING_0__a.x", "https://a\\.x"},
      {"  https://a.x/  ", "https://a\\.x/"},  // trimmed, nothing else changes
      {"__RANDOM_STRING_2__-__RANDOM_STRING_3__", "[a-z0-9]{2}-[a-z0-9]{3}"},
      {"https://__RANDOM_STRING_x__.x", "https://__RANDOM_STRING_x__\\.x"},  // not a count
      {"https://__RANDOM_STRING_63__.x", "https://[a-z0-9]{63}\\.x"},  // the longest host label
      {"https://__RANDOM_STRING_64__.x", "https://\\.x"},
      {"https://__RANDOM_STRING_99999999999999999999999__.x", "https://\\.x"},  // a count past any label
      {"   ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The message expands the text a second time, so on failure it shows the shape of an expansion
    // and not the very draw that failed.
    EXPECT_TRUE(matches(expandRandomPlaceholders(row.text), row.pattern)) << expandRandomPlaceholders(row.text);
  }
  // Eight characters out of 36 give about 2.8 trillion labels, so repeats among 20 draws are next
  // to impossible. A label drawn once and reused would leave one entry in the set; the bound still
  // tolerates four repeats.
  std::set<std::string> drawn;
  for (int i = 0; i < 20; ++i) drawn.insert(expandRandomPlaceholders("__RANDOM_STRING_8__"));
  EXPECT_GT(drawn.size(), 15u);  // each call draws anew
}

TEST(SiteConfigTest, Reading) {
  const SiteConfig builtIn = builtInSiteConfig();
  // The built-in record keeps the placeholder unexpanded, and the API address is built on the same
  // template. The redirect value is percent-encoded because it is a path inside a query: %2F
  // stands for a slash.
  EXPECT_TRUE(matches(builtIn.inAppBaseUrl, "https://__RANDOM_STRING_8__\\..+"));
  EXPECT_EQ(builtIn.apiBaseUrl, builtIn.inAppBaseUrl + "/api/v2");
  EXPECT_EQ(builtIn.loginPath, "/auth/login?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client");
  EXPECT_EQ(builtIn.registerPath, "/auth/register?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client");

  struct Row {
    const char* what;
    const char* json;
    std::optional<SiteConfig> expected;
  };
  // A missing in-app address follows the web site address, not the built-in in-app template, which
  // is why even "{}" differs from builtIn. The API address does not follow: without a value of its
  // own it keeps the built-in one.
  const std::vector<Row> rows = {
      {"nothing given", "{}", builtIn.with(&SiteConfig::inAppBaseUrl, builtIn.baseUrl)},
      {"in-app pages follow the web site given",
       R"({"baseUrl": "https://w", "apiBaseUrl": "https://a/api"})",
       builtIn.with(&SiteConfig::baseUrl, std::string("https://w"), &SiteConfig::inAppBaseUrl, std::string("https://w"),
                    &SiteConfig::apiBaseUrl, std::string("https://a/api"))},
      {"null is absent", R"({"baseUrl": null, "inAppBaseUrl": null, "loginPath": null})",
       builtIn.with(&SiteConfig::inAppBaseUrl, builtIn.baseUrl)},
      {"everything given",
       R"({"baseUrl": "b", "inAppBaseUrl": "i", "loginPath": "l", "registerPath": "r", "apiBaseUrl": "a"})",
       SiteConfig{"b", "i", "l", "r", "a"}},
      {"a member that is no text", R"({"loginPath": 1})", std::nullopt},
      {"not an object", R"("b")", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.expected)
      EXPECT_EQ(SiteConfig::fromJson(Json::parse(row.json)), *row.expected);
    else
      EXPECT_THROW(SiteConfig::fromJson(Json::parse(row.json)), records::DecodeError);
  }
  // Five different letters make a swapped pair of members show up in the round trip and in the
  // text form.
  const SiteConfig full{"b", "i", "l", "r", "a"};
  EXPECT_EQ(SiteConfig::fromJson(full.toJson()), full);
  EXPECT_EQ(full.toString(), "SiteConfig(baseUrl: b, inAppBaseUrl: i, loginPath: l, registerPath: r, apiBaseUrl: a)");
}

TEST(FeatureFlagConfigTest, TheHostIsDrawnOnceWhenTheRecordIsMade) {
  const FeatureFlagConfig c("key", " https://__RANDOM_STRING_8__.flags.example/ ");
  // Reading the address back gives the trimmed template without its trailing slash; the drawn host
  // is held apart from it.
  EXPECT_EQ(c.hostURL(), "https://__RANDOM_STRING_8__.flags.example");
  EXPECT_TRUE(matches(c.resolvedHostURL(), "https://[a-z0-9]{8}\\.flags\\.example"));
  EXPECT_EQ(c.toString(), "FeatureFlagConfig(apiKey: ***, hostURL: " + c.resolvedHostURL() + ")");
  // The JSON form carries the full key and the template, while the text form above masks the key
  // and shows the drawn host.
  EXPECT_EQ(c.toJson().dump(), R"({"apiKey":"key","hostURL":"https://__RANDOM_STRING_8__.flags.example"})");
  // Equality takes in the drawn host, so a copy has to carry it over. Drawing again while copying
  // would make the copy unequal to its source.
  const FeatureFlagConfig copy = c;
  EXPECT_EQ(copy, c);
  EXPECT_EQ(copy.hash(), c.hash());
  // The stored form keeps the template: reading it draws a new host.
  const FeatureFlagConfig reread = FeatureFlagConfig::fromJson(c.toJson());
  EXPECT_EQ(reread.hostURL(), c.hostURL());
  EXPECT_NE(reread.resolvedHostURL(), c.resolvedHostURL());
  EXPECT_NE(reread, c);
  // Only one trailing slash goes.
  EXPECT_EQ(FeatureFlagConfig("k", "https://h//").hostURL(), "https://h/");
}

TEST(FeatureFlagConfigTest, TheTextFormNeverShowsTheClientKey) {
  const std::string key = "sdk-AbCdEfGh1234567";
  const FeatureFlagConfig c(key, "https://h");
  // The first four characters stay readable and the rest becomes "***", whatever its length.
  EXPECT_EQ(c.toString(), "FeatureFlagConfig(apiKey: sdk-***, hostURL: https://h)");
  EXPECT_EQ(c.toString().find("AbCd"), std::string::npos);
  struct Row {
    const char* key;
    const char* masked;
  };
  // A key of up to four characters is hidden completely, since its first four would be the whole
  // key. From five on the prefix shows: "abcde" gives "abcd***". An empty key stays empty, so a
  // missing key can be told from a hidden one.
  for (const Row& row : {Row{"", ""}, Row{"abcd", "***"}, Row{"abcde", "abcd***"}})
    EXPECT_EQ(maskedClientKey(row.key), row.masked) << row.key;
}

TEST(FeatureFlagConfigTest, ReadingAndKeys) {
  struct Row {
    const char* what;
    const char* json;
    const char* apiKey;  // null: the read fails
    const char* hostURL;
  };
  // Each member is looked up on its own: first the camel-case name, then the snake-case one if the
  // first is absent or null. With apiKey null and api_key "b" the key is "b", while the host,
  // given under neither name, is empty.
  const std::vector<Row> rows = {
      {"own keys", R"({"apiKey": "k", "hostURL": "https://h"})", "k", "https://h"},
      {"snake-case keys", R"({"api_key": "k", "host_url": "https://h"})", "k", "https://h"},
      {"own keys win", R"({"apiKey": "a", "api_key": "b", "hostURL": "x", "host_url": "y"})", "a", "x"},
      {"null falls back to the other key", R"({"apiKey": null, "api_key": "b"})", "b", ""},
      {"absent gives empty texts", "{}", "", ""},
      {"a key that is no text", R"({"apiKey": 1})", nullptr, nullptr},
      {"a host that is no text", R"({"host_url": []})", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.apiKey) {
      EXPECT_THROW(FeatureFlagConfig::fromJson(Json::parse(row.json)), records::DecodeError);
      // A null apiKey pointer must not reach the comparisons below, which would read it as text.
      continue;
    }
    const FeatureFlagConfig c = FeatureFlagConfig::fromJson(Json::parse(row.json));
    EXPECT_EQ(c.apiKey(), row.apiKey);
    EXPECT_EQ(c.hostURL(), row.hostURL);
  }

  struct UsableRow {
    FeatureFlagConfig config;
    bool usable;
  };
  // Both a key and a host are needed. The third row has a template that is not empty but expands
  // to nothing, so looking at the template alone would wrongly pass it.
  for (const UsableRow& row : {UsableRow{FeatureFlagConfig("k", "https://h"), true},
                               UsableRow{FeatureFlagConfig("", "https://h"), false},
                               UsableRow{FeatureFlagConfig("k", "__RANDOM_STRING_0__"), false},
                               UsableRow{FeatureFlagConfig("k", "  "), false}})
    EXPECT_EQ(row.config.isUsable(), row.usable) << row.config.toString();

  // A key of spaces counts as missing, and the default that replaces it is trimmed.
  const FeatureFlagConfig blank("  ", "https://__RANDOM_STRING_4__.h");
  const FeatureFlagConfig filled = blank.withDefaultKey(" built-in ");
  EXPECT_EQ(filled.apiKey(), "built-in");
  // The new record has to take over the host already drawn; building it afresh from the template
  // would almost surely give another label.
  EXPECT_EQ(filled.resolvedHostURL(), blank.resolvedHostURL());  // the same drawn host
  const FeatureFlagConfig own("mine", "https://h");
  EXPECT_EQ(own.withDefaultKey("built-in"), own);
}

TEST(AntiLostInputTest, ReadingEqualityAndHash) {
  const AntiLostInput a = AntiLostInput::fromJson(Json::parse(R"({"type": "dns_txt", "data": {"domain": "d", "doh_servers": ["x", "y"], "n": 1}})"));
  const AntiLostInput b = AntiLostInput::fromJson(Json::parse(R"({"data": {"n": 1.0, "doh_servers": ["x", "y"], "domain": "d"}, "type": "dns_txt"})"));
  EXPECT_EQ(a, b);  // member order and 1 against 1.0 make no difference
  EXPECT_EQ(a.hash(), b.hash());
  // Fixes how the hash is combined. The deep hash has to treat 1 and 1.0 alike, or equal records
  // would hash differently.
  EXPECT_EQ(a.hash(), std::hash<std::string>{}("dns_txt") ^ records::deepHash(a.data));
  // Order inside a list does count, unlike the order of members: the two servers are swapped here.
  EXPECT_NE(a, AntiLostInput::fromJson(Json::parse(R"({"type": "dns_txt", "data": {"domain": "d", "doh_servers": ["y", "x"], "n": 1}})")));
  EXPECT_NE(a, (AntiLostInput{.type = "url", .data = a.data}));
  EXPECT_EQ(AntiLostInput::fromJson(a.toJson()), a);
  // Absent and null members both read as the defaults, while a member of the wrong kind is
  // refused.
  EXPECT_EQ(AntiLostInput::fromJson(Json::object()), AntiLostInput{});
  EXPECT_EQ(AntiLostInput::fromJson(Json::parse(R"({"type": null, "data": null})")), AntiLostInput{});
  for (const char* bad : {R"({"type": 5})", R"({"data": []})", R"({"data": "x"})", R"([])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(AntiLostInput::fromJson(Json::parse(bad)), records::DecodeError);
  }
  EXPECT_EQ((AntiLostInput{.type = "url", .data = {{"url", OpenJson("https://x")}}}).toString(),
            "AntiLostInput(type: url, data: {url: https://x})");
}

TEST(ApiResponseTest, EnvelopeReading) {
  using Reply = ApiResponse<account::NodeProfileData>;
  struct Row {
    const char* what;
    const char* json;
    std::optional<Reply> expected;
  };
  const account::NodeProfileData profile{.userId = "u", .profile = "proxies: []"};
  // Every member may be missing: success is then false, the texts are empty and there is no data.
  // A member that is present with the wrong kind fails the whole read, even when the fault lies
  // inside the payload, as with the numeric profile.
  const std::vector<Row> rows = {
      {"a full answer", R"({"success": true, "code": "OK", "msg": "", "data": {"user_id": "u", "profile": "proxies: []"}})",
       Reply{true, "OK", "", profile}},
      {"missing members", "{}", Reply{}},
      {"null data", R"({"success": false, "code": "E1", "data": null})", Reply{false, "E1", "", std::nullopt}},
      {"success that is no flag", R"({"success": "true"})", std::nullopt},
      {"code that is no text", R"({"code": 401})", std::nullopt},
      {"msg that is no text", R"({"msg": {}})", std::nullopt},
      {"data that is no object", R"({"success": true, "data": []})", std::nullopt},
      {"data the payload cannot read", R"({"success": true, "data": {"profile": 5}})", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.expected) {
      EXPECT_EQ(Reply::fromJson(Json::parse(row.json)), *row.expected);
      // Writing and reading back must also keep the difference between no data and a payload.
      EXPECT_EQ(Reply::fromJson(row.expected->toJson()), *row.expected);
    } else {
      EXPECT_THROW(Reply::fromJson(Json::parse(row.json)), records::DecodeError);
    }
  }
  EXPECT_EQ(Reply{}.toString(), "ApiResponse<NodeProfileData>(success: false, code: , msg: , data: null)");
}

}  // namespace
}  // namespace qirvo::services
