/*
 * Checks how the proxy records are read from JSON and written back. The input comes as the core
 * sends it, with optional members left out or null, fractional numbers and capitalised quota keys,
 * and the tests state which of these are accepted and which raise a DecodeError. Most records then
 * make a round trip, since what toJson writes must be readable by fromJson and give an equal
 * record. The small helpers for group types, name lookup and the display of built-in names are
 * covered as well.
 */
#include <gtest/gtest.h>

#include "app/l10n/messages.h"
#include "app/proxies/models/proxy_models.h"
#include "app/proxies/models/subscription.h"

namespace qirvo::proxies {
namespace {

using records::Json;

TEST(GroupTest, ReadsTheCoreEntryOfAGroup) {
  // The "udp" key belongs to no field checked here, and its presence does not make the reading
  // fail.
  const Group g = Group::fromJson(Json::parse(R"({
      "type": "URLTest", "name": "auto", "now": "hk-1", "testUrl": "https://t", "udp": true,
      "all": [{"name": "hk-1", "type": "Shadowsocks", "extra": {"alpn": ["h2"]},
               "x-client-extra": {"chips": [{"content": "IPLC", "color": "#f00"}]}},
              {"name": "nested", "type": "Selector", "now": "DIRECT"}]})"));
  EXPECT_EQ(g.type, GroupType::URLTest);
  EXPECT_EQ(g.icon, "");  // absent gives the empty text
  // Absence is kept visible for this field, whereas the icon above falls back to an empty text.
  EXPECT_EQ(g.hidden, std::nullopt);
  ASSERT_EQ(g.all.size(), 2u);
  // The member's "x-client-extra" object is kept apart from "extra", and its values stay raw JSON.
  EXPECT_EQ(g.all[0].clientExtra.find("chips")->json()[0]["content"], "IPLC");
  EXPECT_TRUE(g.all[1].extra.empty());
  EXPECT_EQ(g.all[1].now, std::optional<std::string>("DIRECT"));
  // Equality after the round trip covers the nested members and their extra data too.
  EXPECT_EQ(Group::fromJson(g.toJson()), g);
  EXPECT_EQ(g.toJson()["all"][0].contains("x-client-extra"), true);
}

TEST(GroupTest, ReadingRules) {
  struct Row {
    const char* what;
    const char* json;
    bool reads;
  };
  // For optional members null reads the same as absence. Type and name have no default, in the
  // group and in each member, and the type must match a known name exactly, so "select" fails.
  const std::vector<Row> rows = {
      {"the minimum", R"({"type": "Selector", "name": "g"})", true},
      {"null members are defaults", R"({"type": "Relay", "name": "g", "all": null, "icon": null, "hidden": null})", true},
      {"a type is required", R"({"name": "g"})", false},
      {"a type outside the core's names", R"({"type": "select", "name": "g"})", false},
      {"a name is required", R"({"type": "Fallback"})", false},
      {"a member without a type", R"({"type": "Selector", "name": "g", "all": [{"name": "p"}]})", false},
      {"a member without a name", R"({"type": "Selector", "name": "g", "all": [{"type": "Direct"}]})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.reads)
      EXPECT_NO_THROW(Group::fromJson(Json::parse(row.json)));
    else
      EXPECT_THROW(Group::fromJson(Json::parse(row.json)), records::DecodeError);
  }
}

TEST(GroupTest, Helpers) {
  EXPECT_EQ(groupTypeNames().toVector(),
            (std::vector<std::string>{"Selector", "URLTest", "Fallback", "LoadBalance", "Relay"}));
  EXPECT_TRUE(isAutoSelectGroupType(GroupType::URLTest));
  EXPECT_TRUE(isAutoSelectGroupType(GroupType::Fallback));
  EXPECT_FALSE(isAutoSelectGroupType(GroupType::Selector));
  EXPECT_EQ(enums::enumText(GroupType::LoadBalance), "GroupType.LoadBalance");
  // Two groups share the name "b" and differ in their icon, which shows that the lookup returns
  // the first match. A name not found gives a null pointer, which callers have to check.
  const List<Group> groups{Group{}.with(&Group::name, "a"), Group{}.with(&Group::name, "b", &Group::icon, "1"),
                           Group{}.with(&Group::name, "b", &Group::icon, "2")};
  ASSERT_NE(findGroupByName(groups, "b"), nullptr);
  EXPECT_EQ(findGroupByName(groups, "b")->icon, "1");
  EXPECT_EQ(findGroupByName(groups, "c"), nullptr);
}

TEST(GroupTest, TheCoresOwnProxyNames) {
  EXPECT_EQ(usedProxyNames().toVector(), (std::vector<std::string>{"GLOBAL", "DIRECT", "REJECT"}));
  struct Row {
    const char* name;
    bool builtIn;
    const char* english;
    const char* chinese;
  };
  // Lower case or a trailing space makes a name an ordinary one, shown unchanged in both
  // languages. GLOBAL is built in but reads the same in both.
  const std::vector<Row> rows = {
      {"GLOBAL", true, "GLOBAL", "GLOBAL"},
      {"DIRECT", true, "Bypass node", "不走节点"},
      {"REJECT", true, "Block network", "阻断网络"},
      {"direct", false, "direct", "direct"},  // compared exactly
      {"DIRECT ", false, "DIRECT ", "DIRECT "},
      {"", false, "", ""},
      {"hk-1", false, "hk-1", "hk-1"},
  };
  for (const char* locale : {"en", "zh"}) {
    // The loaded messages are shared by the whole process, so the locale must be set before the
    // names are looked up.
    l10n::Messages::load(std::string_view(locale) == "en" ? l10n::Locale("en") : l10n::Locale::withCountry("zh", "CN"));
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(locale) + " '" + row.name + "'");
      EXPECT_EQ(isBuiltInProxyName(row.name), row.builtIn);
      EXPECT_EQ(proxyDisplayName(row.name), QString::fromUtf8(std::string_view(locale) == "en" ? row.english : row.chinese));
    }
  }
  // Puts English back, so that tests running later in this process do not get Chinese texts.
  l10n::Messages::load(l10n::Locale("en"));
}

TEST(DelayTest, ValueIsTruncatedAndNullStaysNone) {
  // The fraction is cut off, not rounded: 12.9 gives 12 where rounding would give 13.
  EXPECT_EQ(Delay::fromJson(Json::parse(R"({"name": "p", "url": "u", "value": 12.9})")).value,
            std::optional<TruncatingInt>(12));
  const Delay none = Delay::fromJson(Json::parse(R"({"name": "p", "url": "u", "value": null})"));
  EXPECT_EQ(none.value, std::nullopt);
  // A missing value is written as an explicit null, so the key is still there for a reader.
  EXPECT_EQ(none.toJson().dump(), R"({"name":"p","url":"u","value":null})");
  EXPECT_THROW(Delay::fromJson(Json::parse(R"({"name": "p"})")), records::DecodeError);
  // Text is not converted, even if it holds a number.
  EXPECT_THROW(Delay::fromJson(Json::parse(R"({"name": "p", "url": "u", "value": "5"})")), records::DecodeError);
}

TEST(ExternalProviderTest, ReadsTheCoreFormAndWritesTheQuotaInLowerCase) {
  // The quota keys are capitalised on input but lower case on output. The time 16:30 at +08:00 is
  // written as 08:30 in UTC, and its nine fractional digits are cut to six, .123456789 becoming
  // .123456.
  const ExternalProvider p = ExternalProvider::fromJson(Json::parse(R"({
      "name": "airport", "type": "Proxy", "vehicle-type": "HTTP", "count": 12.9,
      "update-at": "2024-05-01T16:30:00.123456789+08:00",
      "subscription-info": {"Upload": 1, "Download": 2, "Total": 10, "Expire": 0}})"));
  EXPECT_EQ(p.count, 12);
  EXPECT_FALSE(p.isUpdating);
  EXPECT_EQ(p.path, std::nullopt);
  ASSERT_TRUE(p.subscriptionInfo);
  EXPECT_EQ(*p.subscriptionInfo, (SubscriptionInfo{1, 2, 10, 0}));
  const Json written = p.toJson();
  EXPECT_EQ(written["subscription-info"].dump(), R"({"upload":1,"download":2,"total":10,"expire":0})");
  EXPECT_EQ(written["update-at"], "2024-05-01T08:30:00.123456Z");

  // Clears one optional field and sets another, so that the round trip covers both an absent quota
  // and a present path.
  const ExternalProvider plain = p.with(&ExternalProvider::subscriptionInfo, std::nullopt, &ExternalProvider::path,
                                        std::optional<std::string>("/tmp/p.yaml"));
  EXPECT_EQ(ExternalProvider::fromJson(plain.toJson()), plain);
}

TEST(ExternalProviderTest, RequiredMembers) {
  const Json full = Json::parse(
      R"({"name": "n", "type": "Rule", "count": 1, "vehicle-type": "File", "update-at": "2024-05-01T00:00:00Z"})");
  // The complete object has to read first; only then does a failure below point to the erased key.
  EXPECT_NO_THROW(ExternalProvider::fromJson(full));
  for (const char* key : {"name", "type", "count", "vehicle-type", "update-at"}) {
    SCOPED_TRACE(key);
    // Works on a fresh copy each time, so exactly one key is missing per pass.
    Json j = full;
    j.erase(key);
    EXPECT_THROW(ExternalProvider::fromJson(j), records::DecodeError);
  }
  Json badTime = full;
  badTime["update-at"] = "soon";
  EXPECT_THROW(ExternalProvider::fromJson(badTime), records::DecodeError);
  // The quota has no required members, so an empty object equals a default one.
  EXPECT_EQ(SubscriptionInfo::fromJson(Json::object()), SubscriptionInfo{});
}

TEST(SubscriptionTest, StoredForm) {
  // The date carries no zone and comes back without one, unlike the provider time above, which
  // ends in Z.
  const Subscription s{"qirvo_subscription", "proxies: []\n", "Qirvo",
                       state::IsoDateTime::parse("2024-05-01T08:30:00.123456")};
  const Json j = s.toJson();
  EXPECT_EQ(j.dump(),
            R"({"id":"qirvo_subscription","content":"proxies: []\n","label":"Qirvo",)"
            R"("lastUpdateDate":"2024-05-01T08:30:00.123456"})");
  EXPECT_EQ(Subscription::fromJson(j), s);

  // The date is the one optional member here, and an empty content is valid.
  const Subscription noDate = Subscription::fromJson(Json::parse(R"({"id": "i", "content": "", "label": "l"})"));
  EXPECT_EQ(noDate.lastUpdateDate, std::nullopt);
  EXPECT_EQ(noDate.toJson()["lastUpdateDate"], nullptr);
  EXPECT_EQ(noDate.toString(), "Subscription(id: i, content: , label: l, lastUpdateDate: null)");

  // In turn: a missing id, a number where text is expected, and a date that cannot be parsed.
  for (const char* bad : {R"({"content": "", "label": "l"})", R"({"id": "i", "content": 1, "label": "l"})",
                          R"({"id": "i", "content": "", "label": "l", "lastUpdateDate": "never"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Subscription::fromJson(Json::parse(bad)), records::DecodeError);
  }
}

}  // namespace
}  // namespace qirvo::proxies
