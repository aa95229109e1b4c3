/*
 * Pins down how a line typed by a user becomes a normalised proxy rule, or a refusal with an error
 * and often the offending value. A table of lines goes through normalize with its default flags,
 * and later tests cover the two flags, integer reading, policy names, rules built from separate
 * type and content fields, and the split back into those fields. The batch tests then build on the
 * same normalised form, which is what duplicates are compared by. The last test maps errors to
 * messages and switches the process-wide language, so it restores English at its end.
 */
#include <gtest/gtest.h>

#include "app/config/rules/user_extra_rule_parser.h"
#include "app/l10n/messages.h"

namespace qirvo::config {
namespace {

using E = UserExtraRuleParseError;

// The rule field picks the half that is used: when it is set, error and value are ignored, so an
// accepted row needs two fields. A refused row gives nullptr and its error, and a value where one
// is reported.
struct Case {
  const char* line;
  const char* rule;  // expected rule, or nullptr for a refusal
  E error = E::empty;
  const char* value = nullptr;  // offending value, if any
};

// googletest finds this by argument-dependent lookup and shows the input line for a failing row,
// where it would otherwise print the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.line; }

// A null value becomes an empty optional, while "" becomes a present but empty string. The row for
// the empty line needs that difference, since its type is reported as an empty text.
UserExtraRuleParseResult expected(const Case& c) {
  if (c.rule) return {QString::fromUtf8(c.rule), std::nullopt, std::nullopt};
  return {std::nullopt, c.error, c.value ? std::optional<QString>(QString::fromUtf8(c.value)) : std::nullopt};
}

class NormalizeDefault : public testing::TestWithParam<Case> {};

// The whole result is compared, so a refusal has to report the right value as well as the right
// error.
TEST_P(NormalizeDefault, Line) {
  EXPECT_EQ(UserExtraRuleParser::normalize(QString::fromUtf8(GetParam().line)), expected(GetParam()));
}

// After the payload, no-resolve and src are kept in their typed spelling and other parts are
// dropped, but a built-in policy refuses the line even behind the target:
// "DOMAIN,example.com,Proxy,Direct" fails on its fourth part. IP-CIDR takes IPv4, IP-CIDR6 takes
// IPv6 and IP-SUFFIX either, with lengths of 0 to 32 or 0 to 128, so 0x21, which is 33, is too
// long for IPv4. Numbers are checked but not rewritten: 0x8 stays 0x8. A port range includes both
// ends and may not descend, so 80-80 passes and 90-80 does not.
INSTANTIATE_TEST_SUITE_P(
    Rules, NormalizeDefault,
    testing::Values(
        // type upper-cased, payload as typed, target dropped, option kept
        Case{"domain-suffix , Example.com , Proxy , no-resolve", "DOMAIN-SUFFIX,Example.com,no-resolve"},
        Case{"IP-CIDR,1.1.1.1/32,no-resolve,Proxy", "IP-CIDR,1.1.1.1/32,no-resolve"},
        Case{"IP-CIDR,1.1.1.1/32,Proxy,src,no-resolve", "IP-CIDR,1.1.1.1/32,src,no-resolve"},
        Case{"IP-CIDR,10.0.0.0/8,NO-RESOLVE", "IP-CIDR,10.0.0.0/8,NO-RESOLVE"},
        Case{"DOMAIN,a.com,Proxy,extra,src", "DOMAIN,a.com,src"},
        Case{"DOMAIN,example.com,Proxy,Direct", nullptr, E::blockedTarget, "DIRECT"},
        Case{"DOMAIN,a.com,reject-drop", nullptr, E::blockedTarget, "REJECT-DROP"},
        Case{"DOMAIN,a.com,Proxy,pass", nullptr, E::blockedTarget, "PASS"},
        // types: blocked before the count of parts, then unsupported, then payload
        Case{"match,Proxy", nullptr, E::blockedType, "MATCH"},
        Case{"MATCH", nullptr, E::blockedType, "MATCH"},
        Case{"rule-set,x", nullptr, E::blockedType, "RULE-SET"},
        Case{"SUB-RULE,x", nullptr, E::blockedType, "SUB-RULE"},
        Case{"and,((DOMAIN,a))", nullptr, E::blockedType, "AND"},
        Case{"FINAL", nullptr, E::blockedType, "FINAL"},
        Case{"PROCESS-NAME,curl", nullptr, E::unsupportedType, "PROCESS-NAME"},
        Case{"", nullptr, E::unsupportedType, ""},
        Case{"DOMAIN", nullptr, E::missingPayload, "DOMAIN"},
        Case{"DOMAIN,", nullptr, E::missingPayload, "DOMAIN"},
        Case{"DOMAIN, ,Proxy", nullptr, E::missingPayload, "DOMAIN"},
        // address prefixes
        Case{"IP-CIDR,::1/128", nullptr, E::invalidPayload, "IP-CIDR"},
        Case{"IP-CIDR6,::1/128", "IP-CIDR6,::1/128"},
        Case{"IP-SUFFIX,::1/128", "IP-SUFFIX,::1/128"},
        Case{"IP-CIDR6,1.1.1.1/8", nullptr, E::invalidPayload, "IP-CIDR6"},
        Case{"IP-CIDR,1.2.3.4/32", "IP-CIDR,1.2.3.4/32"},
        Case{"IP-CIDR,1.2.3.4/33", nullptr, E::invalidPayload, "IP-CIDR"},
        Case{"IP-CIDR,1.2.3.4/0", "IP-CIDR,1.2.3.4/0"},
        Case{"IP-CIDR,1.2.3.4/-1", nullptr, E::invalidPayload, "IP-CIDR"},
        Case{"IP-CIDR6,2001:db8::/128", "IP-CIDR6,2001:db8::/128"},
        Case{"IP-CIDR6,2001:db8::/129", nullptr, E::invalidPayload, "IP-CIDR6"},
        Case{"IP-SUFFIX,1.2.3.4/33", nullptr, E::invalidPayload, "IP-SUFFIX"},
        Case{"IP-CIDR,1.2.3.4/", nullptr, E::invalidPayload, "IP-CIDR"},
        Case{"IP-CIDR,/8", nullptr, E::invalidPayload, "IP-CIDR"},
        Case{"IP-CIDR,1/8", nullptr, E::invalidPayload, "IP-CIDR"},  // no shorthand addresses
        Case{"IP-CIDR,1.2.3.4", nullptr, E::invalidPayload, "IP-CIDR"},
        Case{"IP-CIDR,1.2.3.4/8/9", nullptr, E::invalidPayload, "IP-CIDR"},
        Case{"IP-SUFFIX,8.8.0.0/16", "IP-SUFFIX,8.8.0.0/16"},
        Case{"IP-SUFFIX,.8.8", nullptr, E::invalidPayload, "IP-SUFFIX"},
        // prefix lengths read as integers: blanks, sign, hexadecimal, 64 bits
        Case{"IP-CIDR,1.2.3.4/ 8", "IP-CIDR,1.2.3.4/ 8"},
        Case{"IP-CIDR,1.2.3.4/+8", "IP-CIDR,1.2.3.4/+8"},
        Case{"IP-CIDR,1.2.3.4/0x8", "IP-CIDR,1.2.3.4/0x8"},
        Case{"IP-CIDR,1.2.3.4/0x21", nullptr, E::invalidPayload, "IP-CIDR"},
        Case{"IP-CIDR,1.2.3.4/9223372036854775808", nullptr, E::invalidPayload, "IP-CIDR"},
        Case{"IP-CIDR,1.2.3.4/8.0", nullptr, E::invalidPayload, "IP-CIDR"},
        // ports
        Case{"DST-PORT,0", "DST-PORT,0"},
        Case{"DST-PORT,65535", "DST-PORT,65535"},
        Case{"DST-PORT,65536", nullptr, E::invalidPayload, "DST-PORT"},
        Case{"DST-PORT,-1", nullptr, E::invalidPayload, "DST-PORT"},
        Case{"DST-PORT,90-80", nullptr, E::invalidPayload, "DST-PORT"},
        Case{"DST-PORT,80-80", "DST-PORT,80-80"},
        Case{"DST-PORT,8000-9000", "DST-PORT,8000-9000"},
        Case{"DST-PORT,1-2-3", nullptr, E::invalidPayload, "DST-PORT"},
        Case{"DST-PORT,*", nullptr, E::invalidPayload, "DST-PORT"},
        Case{"DST-PORT,80/443//8000-9000", "DST-PORT,80/443//8000-9000"},
        Case{"DST-PORT,///", nullptr, E::invalidPayload, "DST-PORT"},
        Case{"DST-PORT,80/x", nullptr, E::invalidPayload, "DST-PORT"},
        Case{"DST-PORT, 8", "DST-PORT,8"},
        Case{"DST-PORT,+8", "DST-PORT,+8"},
        Case{"DST-PORT,0x8", "DST-PORT,0x8"},
        Case{"DST-PORT,0x", nullptr, E::invalidPayload, "DST-PORT"},
        Case{"DST-PORT,9223372036854775808", nullptr, E::invalidPayload, "DST-PORT"},
        Case{"DST-PORT,1-9223372036854775807", nullptr, E::invalidPayload, "DST-PORT"},
        // the other types
        Case{"NETWORK,Tcp", "NETWORK,Tcp"},
        Case{"NETWORK,UDP", "NETWORK,UDP"},
        Case{"NETWORK,icmp", nullptr, E::invalidPayload, "NETWORK"},
        Case{"GEOSITE,geolocation-!cn", "GEOSITE,geolocation-!cn"},
        Case{"GEOIP,c n", nullptr, E::invalidPayload, "GEOIP"},
        Case{"GEOIP,c\u3000n", nullptr, E::invalidPayload, "GEOIP"},
        Case{"IP-ASN,15169", "IP-ASN,15169"},
        Case{"IP-ASN,9223372036854775807", "IP-ASN,9223372036854775807"},
        Case{"IP-ASN,9223372036854775808", nullptr, E::invalidPayload, "IP-ASN"},
        Case{"IP-ASN,12345678901234567890", nullptr, E::invalidPayload, "IP-ASN"},
        Case{"IP-ASN,-1", nullptr, E::invalidPayload, "IP-ASN"},
        Case{"IP-ASN,+1", nullptr, E::invalidPayload, "IP-ASN"},
        Case{"IP-ASN,1.5", nullptr, E::invalidPayload, "IP-ASN"},
        Case{"DOMAIN-WILDCARD,*.example.com", "DOMAIN-WILDCARD,*.example.com"},
        Case{"domain-keyword,Google", "DOMAIN-KEYWORD,Google"},
        // regular expressions, default flags: every part after the type is the pattern
        Case{"DOMAIN-REGEX,^a,b$", "DOMAIN-REGEX,^a,b$"},
        Case{"DOMAIN-REGEX,^ads\\.,AdBlock", "DOMAIN-REGEX,^ads\\.,AdBlock"},
        Case{"DOMAIN-REGEX,x,src", nullptr, E::regexCannotUseParam},
        Case{"DOMAIN-REGEX,x,No-Resolve", nullptr, E::regexCannotUseParam},
        Case{"DOMAIN-REGEX,x,direct", nullptr, E::blockedTarget, "DIRECT"},
        Case{"DOMAIN-REGEX,(", nullptr, E::invalidPayload, "DOMAIN-REGEX"},
        Case{"DOMAIN-REGEX,", nullptr, E::missingPayload, "DOMAIN-REGEX"},
        Case{"DOMAIN-REGEX,,a", nullptr, E::missingPayload, "DOMAIN-REGEX"},
        Case{"DOMAIN-REGEX,(?<n>a)\\k<n>", "DOMAIN-REGEX,(?<n>a)\\k<n>"},
        Case{"DOMAIN-REGEX,a{1,2}", "DOMAIN-REGEX,a{1,2}"},
        Case{"DOMAIN-REGEX,a{2,1}", nullptr, E::invalidPayload, "DOMAIN-REGEX"},
        Case{"DOMAIN-REGEX,[z-a]", nullptr, E::invalidPayload, "DOMAIN-REGEX"},
        Case{"DOMAIN-REGEX,(?i)a", nullptr, E::invalidPayload, "DOMAIN-REGEX"}));  // inline flags are PCRE's

// The bound is on the number of segments and not on the ports they cover, so the lists are built
// from single ports, 1 to 28 and 1 to 29.
TEST(UserExtraRuleParser, PortListsHoldAtMost28Segments) {
  QStringList ports;
  for (int i = 1; i <= 29; ++i) ports.append(QString::number(i));
  const QString at28 = QStringLiteral("DST-PORT,") + ports.mid(0, 28).join(QLatin1Char('/'));
  const QString at29 = QStringLiteral("DST-PORT,") + ports.join(QLatin1Char('/'));
  // The accepted list comes back as typed: neighbouring ports are not merged into a range.
  EXPECT_EQ(UserExtraRuleParser::normalize(at28).rule, at28);
  EXPECT_EQ(UserExtraRuleParser::normalize(at29).error, E::invalidPayload);
  // Empty segments count towards the bound.
  EXPECT_FALSE(UserExtraRuleParser::isValidPayload("DST-PORT", QStringLiteral("1") + QString(28, QLatin1Char('/'))));
  // A 1 followed by 27 slashes splits into 28 segments, one filled and 27 empty, which is just
  // within the bound. One slash more makes 29.
  EXPECT_TRUE(UserExtraRuleParser::isValidPayload("DST-PORT", QStringLiteral("1") + QString(27, QLatin1Char('/'))));
}

// Integers are signed 64-bit with an optional sign and an optional 0x in either case. Leading
// blanks are skipped, but a blank between digits or trailing text refuses the whole string. An
// overflow gives no value and is not clamped, so a caller cannot mistake it for the largest
// number.
TEST(UserExtraRuleParser, IntegerReading) {
  struct Row {
    const char* text;
    std::optional<qint64> value;
  };
  // The sign comes before the base, so -0x10 is -16. The value 0x8000000000000000 is 2^63, one
  // above INT64_MAX, and is refused where taking over its bits would have given INT64_MIN.
  for (const Row& r : {Row{" 8", 8}, Row{"+8", 8}, Row{"-8", -8}, Row{"0x8", 8}, Row{"0XfF", 255}, Row{"-0x10", -16},
                       Row{"9223372036854775807", INT64_MAX}, Row{"-9223372036854775808", INT64_MIN},
                       Row{"9223372036854775808", std::nullopt}, Row{"-9223372036854775809", std::nullopt},
                       Row{"0x7fffffffffffffff", INT64_MAX}, Row{"0x8000000000000000", std::nullopt},
                       Row{"", std::nullopt}, Row{"+", std::nullopt}, Row{"0x", std::nullopt},
                       Row{"1 2", std::nullopt}, Row{"8h", std::nullopt}, Row{"0b1", std::nullopt}})
    EXPECT_EQ(parseRuleInteger(QString::fromUtf8(r.text)), r.value) << r.text;
}

TEST(UserExtraRuleParser, RegexPolicyStripping) {
  // In a batch a policy-looking last part is dropped; options and built-in
  // policies are refused whatever the flags, unless the pattern is raw.
  const auto strip = [](const char* line) { return UserExtraRuleParser::normalize(line, true); };
  // AdBlock reads as a policy name and is cut off. In the next line the last part is b$, whose
  // dollar sign no policy name has, so the comma stays part of the pattern.
  EXPECT_EQ(strip("DOMAIN-REGEX,^ads\\.,AdBlock").rule, "DOMAIN-REGEX,^ads\\.");
  EXPECT_EQ(strip("DOMAIN-REGEX,^a,b$").rule, "DOMAIN-REGEX,^a,b$");
  EXPECT_EQ(strip("DOMAIN-REGEX,^a,My Group").rule, "DOMAIN-REGEX,^a");
  EXPECT_EQ(strip("DOMAIN-REGEX,^a,Proxy").rule, "DOMAIN-REGEX,^a");
  // Stripping does not rescue these two: src and Reject are refused, not dropped as a policy would
  // be.
  EXPECT_EQ(strip("DOMAIN-REGEX,x,src").error, E::regexCannotUseParam);
  EXPECT_EQ(strip("DOMAIN-REGEX,x,Reject").error, E::blockedTarget);
  const auto raw = [](const char* line) { return UserExtraRuleParser::normalize(line, false, true); };
  // In raw mode the last part has no special meaning, so an option, a built-in policy and a
  // policy-like name all stay in the pattern.
  EXPECT_EQ(raw("DOMAIN-REGEX,x,src").rule, "DOMAIN-REGEX,x,src");
  EXPECT_EQ(raw("DOMAIN-REGEX,x,DIRECT").rule, "DOMAIN-REGEX,x,DIRECT");
  EXPECT_EQ(raw("DOMAIN-REGEX,x,AdBlock").rule, "DOMAIN-REGEX,x,AdBlock");
  // Raw mode still requires the first part of the pattern to be filled.
  EXPECT_EQ(raw("DOMAIN-REGEX,,x").error, E::missingPayload);
}

// A guess from the look of the text alone, with no list of existing groups consulted by these
// rows. Outer blanks are ignored. A letter, a Chinese character or an emoji may start a name,
// while a digit or an underscore may not, and characters common in patterns such as $, |, braces
// and backslash rule it out. A plain "ads.com" counts as a policy, whereas the escaped form "a\\d"
// does not.
TEST(UserExtraRuleParser, LooksLikePolicyTarget) {
  struct Row {
    const char* text;
    bool policy;
  };
  for (const Row& r : {Row{"", false}, Row{"  ", false}, Row{"proxy", true}, Row{" Auto ", true}, Row{"global", true},
                       Row{"AdBlock", true}, Row{"ads.com", true}, Row{"My_Group-1", true}, Row{"My Group", true},
                       Row{"节点", true}, Row{"🚀 Fast", true}, Row{"1abc", false}, Row{"_a", false},
                       Row{"a b$", false}, Row{"x|y", false}, Row{"a{2}", false}, Row{"a\\d", false},
                       Row{"a/b", false}, Row{"a:b", false}})
    EXPECT_EQ(looksLikePolicyTarget(QString::fromUtf8(r.text)), r.policy) << r.text;
}

TEST(UserExtraRuleParser, PatternsHoldingScriptTextAreOnlyCompiled) {
  // Each is a valid pattern as a value, but would break or throw if it were
  // spliced into script text (a string, a template or a regex literal), so
  // acceptance shows that the pattern is never read as code.
  for (const char* p : {"(\");throw 1;(\")", "(');throw 1;(')", "(`);throw 1;(`)", "(/);throw 1;(/)", "\"", "'",
                        "`", "/", "${x}", "(\n)"})
    EXPECT_EQ(UserExtraRuleParser::fromTypeAndContent("DOMAIN-REGEX", QString::fromUtf8(p)).rule,
              QStringLiteral("DOMAIN-REGEX,") + QString::fromUtf8(p))
        << p;
  // And one that is no pattern is refused by the regex grammar alone.
  EXPECT_FALSE(UserExtraRuleParser::isValidPayload("DOMAIN-REGEX", "\\"));
  // An unpaired closing bracket is an error in the grammar. The bracketed patterns above pass
  // because theirs are paired: the first is a group holding a quote, then literal text, then
  // another such group.
  EXPECT_FALSE(UserExtraRuleParser::isValidPayload("DOMAIN-REGEX", ")"));
}

// True means no more than that the payload check found nothing wrong. PROCESS-NAME has no check of
// its own and passes even when empty, yet normalize refuses that type, so the type must be checked
// separately.
TEST(UserExtraRuleParser, PayloadChecksOfOtherTypesPass) {
  EXPECT_TRUE(UserExtraRuleParser::isValidPayload("PROCESS-NAME", ""));
  EXPECT_TRUE(UserExtraRuleParser::isValidPayload("GEOSITE", "cn"));
  EXPECT_FALSE(UserExtraRuleParser::isValidPayload("DOMAIN", ""));
}

// Serves a form with two fields. Both are trimmed and the type is upper-cased, then the same
// refusals apply as for a typed line, except that a regex pattern is taken raw.
TEST(UserExtraRuleParser, FromTypeAndContent) {
  const auto from = [](const char* type, const char* content) {
    return UserExtraRuleParser::fromTypeAndContent(QString::fromUtf8(type), QString::fromUtf8(content));
  };
  EXPECT_EQ(from(" domain-suffix ", " example.com ").rule, "DOMAIN-SUFFIX,example.com");
  // The content is split like a line: the port list ends at the first comma.
  EXPECT_EQ(from("DST-PORT", "80,443").rule, "DST-PORT,80");
  // A comma in the content may also bring in an option, which is kept as it would be in a typed
  // line.
  EXPECT_EQ(from("IP-CIDR", "1.1.1.1/32,no-resolve").rule, "IP-CIDR,1.1.1.1/32,no-resolve");
  // This differs from normalize with default flags, which refuses a pattern ending in src: text
  // from the content field belongs to the pattern.
  EXPECT_EQ(from("DOMAIN-REGEX", "^a,src").rule, "DOMAIN-REGEX,^a,src");
  // The parts are trimmed and joined again, so the blanks around the comma are lost even in a raw
  // pattern.
  EXPECT_EQ(from("DOMAIN-REGEX", "^a , DIRECT").rule, "DOMAIN-REGEX,^a,DIRECT");
  EXPECT_EQ(from("MATCH", "x"), (UserExtraRuleParseResult{std::nullopt, E::blockedType, "MATCH"}));
  EXPECT_EQ(from("foo", "x"), (UserExtraRuleParseResult{std::nullopt, E::unsupportedType, "FOO"}));
  // Blank content trims to nothing and is reported as missing, not as invalid.
  EXPECT_EQ(from("DOMAIN", "  "), (UserExtraRuleParseResult{std::nullopt, E::missingPayload, "DOMAIN"}));
  EXPECT_EQ(from("IP-CIDR", "example.com").error, E::invalidPayload);
}

// The rule is normalised first and then cut at its first comma. Options therefore stay in the
// content field, where fromTypeAndContent accepts them again, while a target such as Proxy is
// gone.
TEST(UserExtraRuleParser, SplitForEditing) {
  const auto split = [](const char* rule) { return UserExtraRuleParser::splitForEditing(QString::fromUtf8(rule)); };
  EXPECT_EQ(split("IP-CIDR,1.1.1.1/32,no-resolve"), (UserExtraRuleEditParts{"IP-CIDR", "1.1.1.1/32,no-resolve"}));
  // Commas after the first one belong to the pattern and are not split on.
  EXPECT_EQ(split("domain-regex,^a,b$"), (UserExtraRuleEditParts{"DOMAIN-REGEX", "^a,b$"}));
  EXPECT_EQ(split("DOMAIN,a.com,Proxy"), (UserExtraRuleEditParts{"DOMAIN", "a.com"}));
  // What no longer normalises opens empty, as a new rule would.
  EXPECT_EQ(split("DOMAIN-REGEX,x,src"), (UserExtraRuleEditParts{"DOMAIN-SUFFIX", ""}));
  // An unsupported type is not shown to the user for repair: the type falls back to DOMAIN-SUFFIX
  // with no content.
  EXPECT_EQ(split("FOO,x"), (UserExtraRuleEditParts{"DOMAIN-SUFFIX", ""}));
}

TEST(UserExtraRuleParser, Batch) {
  const UserExtraRuleBatchResult r =
      UserExtraRuleParser::parseBatch("\n# note\nDOMAIN,a.com\r\ndomain,a.com\nFOO,x", {});
  EXPECT_EQ(r.rules.items(), (std::vector<QString>{"DOMAIN,a.com"}));
  EXPECT_EQ(r.errors.items(), (std::vector<UserExtraRuleLineError>{{4, E::duplicate, std::nullopt}, {5, E::unsupportedType, "FOO"}}));
}

// Covers the ways a line can match an earlier rule, from the existing list or from the same batch.
// In the last check the text splits at its commas into DOMAIN, then "a", the carriage return and
// DOMAIN together, then b, which is dropped as the target.
TEST(UserExtraRuleParser, BatchAgainstExistingRules) {
  // Existing rules count in their normalised form; ones that fail to
  // normalise count for nothing.
  const List<QString> existing{"domain-suffix , a.com , Proxy", "DOMAIN-REGEX,x,src"};
  const UserExtraRuleBatchResult r = UserExtraRuleParser::parseBatch(
      "  DOMAIN-SUFFIX,a.com\n\t# indented comment\nDOMAIN-REGEX,x\nDOMAIN-REGEX,^ads\\.,AdBlock\nDOMAIN-REGEX,^ads\\.\n"
      "\r\nMATCH,Proxy\r\n",
      existing);
  // DOMAIN-REGEX,x is accepted as new, because the similar existing rule ends in src, is refused
  // by normalize and so cannot match anything.
  EXPECT_EQ(r.rules.items(), (std::vector<QString>{"DOMAIN-REGEX,x", "DOMAIN-REGEX,^ads\\."}));
  EXPECT_EQ(r.errors.items(), (std::vector<UserExtraRuleLineError>{
                          {1, E::duplicate, std::nullopt}, {5, E::duplicate, std::nullopt}, {7, E::blockedType, "MATCH"}}));
  // A lone carriage return does not end a line.
  EXPECT_EQ(UserExtraRuleParser::parseBatch("DOMAIN,a\rDOMAIN,b", {}).rules.items(), (std::vector<QString>{"DOMAIN,a\rDOMAIN"}));
}

TEST(UserExtraRuleParser, ErrorMessages) {
  // The expected texts below are English, so the language is loaded first and not left to whatever
  // ran before.
  l10n::Messages::load(l10n::Locale("en"));
  struct Row {
    std::optional<E> error;
    std::optional<QString> value;
    const char* text;
  };
  // The value shows up in the texts for a blocked type, an unsupported type and a blocked target.
  // The rows for missing and invalid payloads pass one that the text leaves out. An absent value
  // leaves its place blank, and an absent error gives the same text as an invalid payload.
  for (const Row& r : {
           Row{E::empty, std::nullopt, "Enter at least one rule."},
           Row{E::blockedType, "MATCH", "MATCH rules are not supported. Add a concrete proxy rule instead."},
           Row{E::unsupportedType, "FOO", "Unsupported rule type: FOO"},
           Row{E::unsupportedType, std::nullopt, "Unsupported rule type: "},
           Row{E::missingPayload, "DOMAIN", "Enter match content."},
           Row{E::invalidPayload, "IP-CIDR", "Enter a supported proxy rule."},
           Row{E::blockedTarget, "DIRECT", "Rules targeting DIRECT cannot be added."},
           Row{E::regexCannotUseParam, std::nullopt, "Regex rules do not support no-resolve or src params."},
           Row{E::duplicate, std::nullopt, "This rule already exists."},
           Row{std::nullopt, std::nullopt, "Enter a supported proxy rule."},
       })
    EXPECT_EQ(UserExtraRuleParser::errorMessage(r.error, r.value), QString::fromUtf8(r.text));
  l10n::Messages::load(l10n::Locale("ja"));
  // Checks that the text changes with the language without fixing the translation, which can then
  // be reworded freely.
  EXPECT_NE(UserExtraRuleParser::errorMessage(E::duplicate, std::nullopt), "This rule already exists.");
  // Puts English back for tests that run later in this process.
  l10n::Messages::load(l10n::Locale("en"));
}

}  // namespace
}  // namespace qirvo::config
