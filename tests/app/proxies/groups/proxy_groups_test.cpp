/*
 * Checks the plain functions that turn a core reply into the groups the pages show. Hand-written
 * JSON goes through computeGroupsFromProxies, while the sorting and selection tests build their
 * records with the helpers of proxies_records.h and pass groups, delays and stored choices as
 * arguments, so no provider or service is involved. The sort by delay needs the other groups as
 * well, because a nested group is measured by the proxy it currently leads to. The last tests pin
 * down the ordering of two delay states and the walk from a group name to its final proxy.
 */
#include <gtest/gtest.h>

#include "app/proxies/groups/proxy_groups.h"
#include "tests/app/proxies/proxies_records.h"

namespace qirvo::proxies {
namespace {

using records::Json;
using state::ProxiesSortType;

Json parse(const char* text) { return Json::parse(text); }

// Reduces a list to its names, so that one comparison checks both which entries are present and
// their order.
std::vector<std::string> names(const List<Proxy>& all) {
  std::vector<std::string> out;
  for (const Proxy& p : all) out.push_back(p.name);
  return out;
}

std::vector<std::string> names(const List<Group>& groups) {
  std::vector<std::string> out;
  for (const Group& g : groups) out.push_back(g.name);
  return out;
}

using test::group;
using test::proxy;

// A reply shaped like the core's: GLOBAL lists the groups, groups list members.
const char* kReply = R"({
  "GLOBAL": {"type": "Selector", "name": "GLOBAL", "all": ["Proxy", "DIRECT", "Missing", "Hidden", "Auto"]},
  "Proxy": {"type": "Selector", "name": "Proxy", "now": "HK", "all": ["HK", "Gone", "Auto", "JP"]},
  "Auto": {"type": "URLTest", "name": "Auto", "now": "JP", "testUrl": "http://auto.test", "all": ["JP", "HK"]},
  "Hidden": {"type": "Fallback", "name": "Hidden", "hidden": true, "all": ["HK"]},
  "Unlisted": {"type": "Selector", "name": "Unlisted", "all": ["HK"]},
  "HK": {"type": "Shadowsocks", "name": "HK"},
  "JP": {"type": "Vmess", "name": "JP"},
  "DIRECT": {"type": "Direct", "name": "DIRECT"}
})";

TEST(ComputeGroups, GlobalThenItsGroupsInOrderWithMembersExpanded) {
  const List<Group> groups = computeGroupsFromProxies(parse(kReply), "http://default.test", {}, {}, ProxiesSortType::none);
  EXPECT_EQ(names(groups), (std::vector<std::string>{"GLOBAL", "Proxy", "Hidden", "Auto"}))
      << "non-groups and absent names dropped, unlisted groups absent";
  // The member list is filtered more loosely than the group list: DIRECT has an entry and stays a
  // member, though it is no group. Only Missing, which has no entry at all, goes.
  EXPECT_EQ(names(groups[0].all), (std::vector<std::string>{"Proxy", "DIRECT", "Hidden", "Auto"}));
  EXPECT_EQ(names(groups[1].all), (std::vector<std::string>{"HK", "Auto", "JP"})) << "a member without entry is left out";
  // Index 1 is Auto, not Gone, because the dropped member closes the gap. The type shows that the
  // bare name in the reply was replaced by the entry it refers to.
  EXPECT_EQ(groups[1].all[1].type, "URLTest");
  EXPECT_EQ(groups[1].all[1].now, std::optional<std::string>("JP")) << "a nested group carries its current member";
  EXPECT_EQ(groups[2].hidden, std::optional<bool>(true)) << "hidden groups are kept";
  EXPECT_EQ(groups[3].testUrl, std::optional<std::string>("http://auto.test"));
}

TEST(ComputeGroups, EmptyReplyIsNoGroupsAndBadRepliesFail) {
  // A reply without any entry is valid and means no groups. Once there are entries, GLOBAL must be
  // among them, as the first bad row shows.
  EXPECT_TRUE(computeGroupsFromProxies(Json::object(), "", {}, {}, ProxiesSortType::none).empty());
  // An entry that exists but lacks its type or name is an error, unlike a listed name without an
  // entry, which is just left out. GLOBAL itself must have a known group type, while other entries
  // of an unknown type are tolerated below.
  const struct {
    const char* what;
    const char* reply;
  } bad[] = {
      {"no GLOBAL", R"({"Proxy": {"type": "Selector", "name": "Proxy", "all": []}})"},
      {"GLOBAL without a list", R"({"GLOBAL": {"type": "Selector", "name": "GLOBAL"}})"},
      {"a member without a type", R"({"GLOBAL": {"type": "Selector", "name": "GLOBAL", "all": ["X"]}, "X": {"name": "X"}})"},
      {"a member without a name", R"({"GLOBAL": {"type": "Selector", "name": "GLOBAL", "all": ["X"]}, "X": {"type": "Direct"}})"},
      {"GLOBAL of an unknown type", R"({"GLOBAL": {"type": "Smart", "name": "GLOBAL", "all": []}})"},
  };
  for (const auto& c : bad)
    EXPECT_ANY_THROW(computeGroupsFromProxies(parse(c.reply), "", {}, {}, ProxiesSortType::none)) << c.what;
  // A listed name of an unknown type is no group: dropped, not an error.
  const Json unknown = parse(R"({"GLOBAL": {"type": "Selector", "name": "GLOBAL", "all": ["S"]},
                                 "S": {"type": "Smart", "name": "S", "all": []}})");
  EXPECT_EQ(names(computeGroupsFromProxies(unknown, "", {}, {}, ProxiesSortType::none)),
            std::vector<std::string>{"GLOBAL"});
}

TEST(SortGroups, DelayOrderMeasuredThenUntestedThenFailed) {
  const std::string url = "http://default.test";
  // The input is deliberately out of order, with "none" ahead of "zero" and "failed" ahead of
  // "failed2", so that the result tells a kept tie from a real comparison.
  const Group g = group("G", GroupType::Selector, {}, {},
                        {proxy("a120"), proxy("none"), proxy("failed"), proxy("a35"), proxy("zero"), proxy("failed2")});
  // With these values the ranks are 35 and 120 first, then the two that count as 0, then -2 before
  // -1.
  const state::DelayMap delays{{url, state::DelayRow{{"a120", 120}, {"none", std::nullopt}, {"failed", -1},
                                                     {"a35", 35}, {"zero", 0}, {"failed2", -2}}}};
  const Group sorted = sortGroupProxies(g, ProxiesSortType::delay, List<Group>{g}, url, delays, {});
  EXPECT_EQ(names(sorted.all), (std::vector<std::string>{"a35", "a120", "none", "zero", "failed2", "failed"}))
      << "none counts as 0 and keeps its place before the other zero; negatives smallest first";
}

TEST(SortGroups, ByNameComparesUtf16UnitsAndIsStable) {
  // U+FF71 is above the surrogates that encode the flag, though its code point is smaller.
  const Group g = group("G", GroupType::Selector, {}, {},
                        {proxy("ｱ"), proxy("a"), proxy("🇯🇵"), proxy("Z"), proxy("a", "Trojan")});
  // The flag's first UTF-16 unit is 0xD83C, below 0xFF71, so it sorts ahead of the kana. By code
  // point it would be 0x1F1EF and come last. Z (0x5A) precedes a (0x61), so case is not folded.
  const Group sorted = sortGroupProxies(g, ProxiesSortType::name, {}, "", {}, {});
  EXPECT_EQ(names(sorted.all), (std::vector<std::string>{"Z", "a", "a", "🇯🇵", "ｱ"}));
  // The helper's default type, Vmess, marks the first "a" of the input and Trojan the second.
  EXPECT_EQ(sorted.all[1].type, "Vmess") << "equal names keep their order";
  EXPECT_EQ(names(sortGroupProxies(g, ProxiesSortType::none, {}, "", {}, {}).all), names(g.all));
}

TEST(SortGroups, DelayOfANestedGroupIsItsResolvedProxyUnderTheRightUrl) {
  const Group withUrl = group("Auto", GroupType::URLTest, "B", "http://auto.test", {proxy("A"), proxy("B")});
  const Group noUrl = group("Pick", GroupType::Selector, "B", std::nullopt, {proxy("A"), proxy("B")});
  const Group outer = group("Outer", GroupType::Selector, {}, "http://outer.test",
                            {proxy("A"), proxy("Auto", "URLTest"), proxy("Pick", "Selector")});
  // The members of the outer group carry just a name and a type. What they point to and which URL
  // they use has to be looked up by name in this list.
  const List<Group> all{outer, withUrl, noUrl};
  // B has a different delay under each URL (10, 30 and 5), so the resulting order reveals which
  // row was read. Had Pick been measured under the default URL, its 5 would put it ahead of Auto.
  const state::DelayMap delays{{"http://auto.test", state::DelayRow{{"B", 10}}},
                               {"http://outer.test", state::DelayRow{{"A", 50}, {"B", 30}}},
                               {"http://default.test", state::DelayRow{{"B", 5}}}};
  const Group sorted = sortGroupProxies(outer, ProxiesSortType::delay, all, "http://default.test", delays, {});
  // Auto -> B under its own URL (10); Pick -> B without a URL: the outer group's (30); A: 50.
  EXPECT_EQ(names(sorted.all), (std::vector<std::string>{"Auto", "Pick", "A"}));
  // Neither Bare nor Pick has a URL here, which leaves the default one as the last resort.
  const Group bare = group("Bare", GroupType::Selector, {}, {}, {proxy("A"), proxy("Pick", "Selector")});
  const Group sortedBare =
      sortGroupProxies(bare, ProxiesSortType::delay, List<Group>{bare, noUrl}, "http://default.test", delays, {});
  EXPECT_EQ(names(sortedBare.all), (std::vector<std::string>{"Pick", "A"})) << "else the default URL: B 5, A untested";
}

TEST(CompareDelayState, RanksThenValuesThenGroupsFirst) {
  // A negative sign means that the first state sorts earlier. Measured delays come before untested
  // ones and those before failures; within a rank the smaller number wins, so -2 precedes -1, and
  // on equal delays the group goes first.
  const struct {
    DelayState a, b;
    int sign;
  } cases[] = {
      {{1, false}, {0, false}, -1},   {{0, false}, {-1, false}, -1}, {{1, false}, {-1, false}, -1},
      {{35, false}, {120, false}, -1}, {{-1, false}, {-2, false}, 1}, {{5, true}, {5, false}, -1},
      {{0, false}, {0, true}, 1},      {{7, true}, {7, true}, 0},     {{0, false}, {0, false}, 0},
  };
  for (const auto& c : cases) {
    const int got = compareDelayState(c.a, c.b);
    // Only the sign is compared, so the function may return any magnitude.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a.toString() << " vs " << c.b.toString();
    // Swapping the arguments must flip the sign, or a sort using this comparison would have no
    // consistent order.
    const int back = compareDelayState(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}

TEST(ResolveSelectedProxy, FollowsChoicesByGroupKind) {
  const List<Group> groups{
      group("Auto", GroupType::URLTest, "B"),          group("Fall", GroupType::Fallback, ""),
      group("Sel", GroupType::Selector, "B"),          group("SelNone", GroupType::Selector, "B"),
      group("G1", GroupType::Selector, {}, "http://g1"), group("G2", GroupType::Selector, {}, "http://g2"),
      group("H1", GroupType::Selector, {}, "http://h1"), group("H2", GroupType::Selector),
      group("C1", GroupType::Selector),               group("C2", GroupType::Selector, {}, "http://c2"),
      group("Sel", GroupType::Selector, "X"),
  };
  // G1 leads to G2 and on to P, which is no group, so the walk ends there with G2's URL. H1 leads
  // to H2, whose missing URL replaces H1's. C1 leads to C2 and back to C1, where it stops with
  // C2's URL.
  const SelectedMap selected{{"Auto", "A"}, {"Fall", "A"}, {"Sel", "A"},  {"G1", "G2"}, {"G2", "P"},
                             {"H1", "H2"},  {"H2", "P"},   {"C1", "C2"}, {"C2", "C1"}};
  const struct {
    const char* name;
    SelectedProxyState want;
  } cases[] = {
      {"Auto", {"B", true, std::nullopt}},      // the core's pick overrides the stored one
      {"Fall", {"A", true, std::nullopt}},      // an empty now leaves the stored one
      {"Sel", {"A", true, std::nullopt}},       // a stored choice wins; the first group of a name counts
      {"SelNone", {"B", true, std::nullopt}},   // nothing stored: now
      {"G1", {"P", true, "http://g2"}},         // the last followed group's URL
      {"H1", {"P", true, std::nullopt}},        // ... even when it has none
      {"C1", {"C1", true, "http://c2"}},        // a cycle stops at its second visit
      {"Plain", {"Plain", true, std::nullopt}},  // not a group
      {"", {"", false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveSelectedProxy(c.name, groups, selected), c.want) << c.name;
  EXPECT_EQ(resolveSelectedProxy("Plain", List<Group>{}, {}), (SelectedProxyState{"Plain", true, std::nullopt}));
  // An empty text counts as no choice, both as the group's current member and as a stored
  // selection, so the walk stays at Auto.
  const List<Group> released{group("Auto", GroupType::URLTest, ""), group("Sel", GroupType::Selector, "")};
  EXPECT_EQ(resolveSelectedProxy("Auto", released, SelectedMap{{"Auto", ""}}),
            (SelectedProxyState{"Auto", true, std::nullopt}))
      << "no choice at all ends at the group";
}

}  // namespace
}  // namespace qirvo::proxies
