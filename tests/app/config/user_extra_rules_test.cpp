/*
 * Checks the rule group data beneath the editor: how names are judged and generated, how groups
 * travel to and from JSON, and which rule types are offered. The tests call static functions and
 * plain values directly, with no models or signals involved. Reading through fromJson trims ids
 * and names, normalises rules and drops what does not fit instead of failing, so expected groups
 * show the cleaned form and not the input. Messages and default names come from the loaded
 * language, which is shared state, so the fixture loads English before each test.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/config/rules/rule_type_options.h"
#include "app/config/rules/user_extra_rule_parser.h"
#include "app/config/rules/user_extra_rules.h"
#include "app/l10n/messages.h"

namespace qirvo::config {
namespace {

using NE = UserExtraRuleGroupNameError;

class UserExtraRulesTest : public testing::Test {
 protected:
  void SetUp() override { l10n::Messages::load(l10n::Locale("en")); }
};

TEST_F(UserExtraRulesTest, NameValidation) {
  // An empty error means that the name is accepted; an empty name stands for one that is absent,
  // which is judged like a blank one.
  struct Row {
    std::optional<QString> name;
    QStringList others;
    std::optional<NE> error;
  };
  const QStringList work{"Work"};
  // Names are trimmed but compared with case. "DIRECT " is therefore reserved while "direct"
  // passes, and " Work" duplicates "Work" while "work" does not.
  for (const Row& r : {
           Row{"DIRECT", {}, NE::reserved},
           Row{"direct", {}, std::nullopt},
           Row{"DIRECT ", {}, NE::reserved},
           Row{"REJECT-DROP", {}, NE::reserved},
           Row{"PASS", {}, NE::reserved},
           Row{"🔰 选择节点", {}, NE::reserved},
           Row{" 🐟 漏网之鱼", {}, NE::reserved},
           Row{"work", work, std::nullopt},
           Row{" Work", work, NE::duplicate},
           Row{"Work", work, NE::duplicate},
           Row{"a,b", {}, NE::comma},
           Row{"DIRECT,", {}, NE::comma},  // the comma is checked first
           Row{",", work, NE::comma},
           Row{"", {}, NE::empty},
           Row{"   ", {}, NE::empty},
           Row{std::nullopt, {}, NE::empty},
           Row{"Home", work, std::nullopt},
       })
    EXPECT_EQ(UserExtraRuleGroup::validateName(r.name, r.others), r.error) << r.name.value_or("<none>").toStdString();
}

TEST_F(UserExtraRulesTest, NameMessages) {
  const QStringList work{"Work"};
  EXPECT_EQ(UserExtraRuleGroup::nameErrorMessage(" ", {}), "Name cannot be empty");
  EXPECT_EQ(UserExtraRuleGroup::nameErrorMessage("a,b", {}), "Rule group name cannot contain commas");
  EXPECT_EQ(UserExtraRuleGroup::nameErrorMessage("DIRECT", {}), "This rule group name is reserved");
  EXPECT_EQ(UserExtraRuleGroup::nameErrorMessage("Work", work), "Current Name already exists");
  EXPECT_EQ(UserExtraRuleGroup::nameErrorMessage("Home", work), std::nullopt);
}

TEST_F(UserExtraRulesTest, DefaultNames) {
  // The unnumbered name comes first, then the lowest free number from 2 upwards. Gaps are filled:
  // with the plain name and number 3 taken, the result is 2.
  EXPECT_EQ(UserExtraRuleGroup::nextDefaultName({}), "Custom proxy rules");
  EXPECT_EQ(UserExtraRuleGroup::nextDefaultName({"Custom proxy rules"}), "Custom proxy rules 2");
  EXPECT_EQ(UserExtraRuleGroup::nextDefaultName({"Custom proxy rules", "Custom proxy rules 2"}), "Custom proxy rules 3");
  EXPECT_EQ(UserExtraRuleGroup::nextDefaultName({"Custom proxy rules 2"}), "Custom proxy rules");
  EXPECT_EQ(UserExtraRuleGroup::nextDefaultName({"Custom proxy rules", "Custom proxy rules 3"}), "Custom proxy rules 2");
}

TEST_F(UserExtraRulesTest, CreateDrawsAFreshVersion4Id) {
  const UserExtraRuleGroup a = UserExtraRuleGroup::create("A");
  const UserExtraRuleGroup b = UserExtraRuleGroup::create("A");
  // The third block must begin with 4, the version, and the fourth with 8, 9, a or b, the variant
  // bits of a random UUID.
  static const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(uuid.match(a.id).hasMatch()) << a.id.toStdString();
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.name, "A");
  EXPECT_TRUE(a.rules.empty());
}

TEST_F(UserExtraRulesTest, JsonRoundTripKeepsOrderAndWritesEveryKey) {
  // Both the ids and the rules are out of alphabetical order, so a sort anywhere in writing or
  // reading would break the comparisons.
  const UserExtraRules rules{List<UserExtraRuleGroup>{
      {"id-b", "Second", List<QString>{"DOMAIN,b.com", "DOMAIN,a.com"}},
      {"id-a", "First", {}},
  }};
  const Json j = rules.toJson();
  EXPECT_EQ(j.dump(),
            R"({"groups":[{"id":"id-b","name":"Second","rules":["DOMAIN,b.com","DOMAIN,a.com"]},)"
            R"({"id":"id-a","name":"First","rules":[]}]})");
  EXPECT_EQ(UserExtraRules::fromJson(j), rules);
  EXPECT_EQ(UserExtraRules::fromJson(Json::parse(j.dump())).toJson(), j);
}

TEST_F(UserExtraRulesTest, ReadingTakesWhatFitsAndNeverFails) {
  // A wrong type at the top level or under groups counts as having no groups; nothing is thrown.
  for (const char* text : {"[]", "{}", R"({"groups": 3})", R"({"groups": {}})", "null", "\"x\""})
    EXPECT_TRUE(UserExtraRules::fromJson(Json::parse(text)).groups.empty()) << text;

  // The 7, the blank or missing ids and the missing or null names are dropped, as are g3, whose
  // name g2 already has once trimmed, and g4, whose name is reserved. Numbers and booleans serve
  // as ids and names in their text form. The first two rules of g2 both normalise to
  // "DOMAIN,a.com", so one remains.
  const UserExtraRules r = UserExtraRules::fromJson(Json::parse(R"({"groups": [
    7,
    {"id": "  ", "name": "blank id"},
    {"name": "no id"},
    {"id": "g0"},
    {"id": "g1", "name": null},
    {"id": " g2 ", "name": " Work ", "rules": ["domain,a.com,Proxy", "DOMAIN,a.com", 5, "MATCH", "DOMAIN-REGEX,x,src", null]},
    {"id": "g3", "name": "Work"},
    {"id": "g4", "name": "DIRECT"},
    {"id": "g5", "name": 5, "rules": "DOMAIN,a.com"},
    {"id": 6, "name": true, "rules": [true]}
  ]})"));
  // 5 and true are rules only in their text form, and neither normalises.
  EXPECT_EQ(r.groups.items(), (std::vector<UserExtraRuleGroup>{{"g2", "Work", List<QString>{"DOMAIN,a.com"}},
                                                {"g5", "5", {}},
                                                {"6", "true", {}}}));
}

TEST_F(UserExtraRulesTest, AnIdTakenByAnEarlierGroupIsReplaced) {
  const UserExtraRules r = UserExtraRules::fromJson(Json::parse(R"({"groups": [
    {"id": "same", "name": "A", "rules": []},
    {"id": "x", "name": "A", "rules": []},
    {"id": "same", "name": "B", "rules": ["DOMAIN,b.com"]}
  ]})"));
  // The group with id x goes because its name A is taken. A repeated id is treated more gently:
  // the group keeps its name and rules and gets a new 36-character id.
  ASSERT_EQ(r.groups.size(), 2u);
  EXPECT_EQ(r.groups[0].id, "same");
  EXPECT_NE(r.groups[1].id, "same");
  EXPECT_EQ(r.groups[1].id.size(), 36);
  EXPECT_EQ(r.groups[1].name, "B");
  EXPECT_EQ(r.groups[1].rules.items(), (std::vector<QString>{"DOMAIN,b.com"}));
}

TEST_F(UserExtraRulesTest, StoredRulesAreReadWithDefaultFlags) {
  // A regex typed in the dialog may end in what reads as an option; stored, it
  // no longer passes the reading.
  const std::optional<QString> typed = UserExtraRuleParser::fromTypeAndContent("DOMAIN-REGEX", "^a,src").rule;
  ASSERT_TRUE(typed);
  // Only the first rule is lost when read back, because its last part, src, reads as an option. In
  // "^a,b$" the part after the comma is no option and stays in the pattern.
  const UserExtraRules stored{List<UserExtraRuleGroup>{{"g", "G", List<QString>{*typed, "DOMAIN-REGEX,^a,b$"}}}};
  EXPECT_EQ(UserExtraRules::fromJson(stored.toJson()).groups[0].rules.items(), (std::vector<QString>{"DOMAIN-REGEX,^a,b$"}));
}

TEST_F(UserExtraRulesTest, RuleTypeOptions) {
  const auto options = ruleTypeOptions();
  ASSERT_EQ(options.size(), 13u);
  QStringList types;
  for (const RuleTypeOption& s : options) types.append(QLatin1String(s.type));
  // The two lists must agree in order as well as in content.
  EXPECT_EQ(types, UserExtraRuleParser::supportedTypes());
  EXPECT_EQ(ruleTypeOptionFor("IP-SUFFIX").description(), "Match an IP suffix, such as .8.8.");
  EXPECT_EQ(ruleTypeOptionFor("NETWORK").descriptionKey, std::string_view("userExtraRulesTypeNetworkDesc"));
  // A type that is not listed falls back to the DOMAIN entry. The lookup is exact about case, so
  // the lower-case spelling falls back too.
  EXPECT_EQ(ruleTypeOptionFor("PROCESS-NAME").type, std::string_view("DOMAIN"));
  EXPECT_EQ(ruleTypeOptionFor("domain-suffix").type, std::string_view("DOMAIN"));
}

}  // namespace
}  // namespace qirvo::config
