/*
 * Drives parseYamlDocument from single scalars up to whole documents, together with the limits
 * that stop hostile or runaway input. Results are largely compared as compact JSON text, which
 * pins down type, spelling and key order in one step. Scalar tables run through valueOf, which
 * wraps each text as the value of a one-key mapping, while the error table feeds whole documents
 * and checks the kind and line of the exception. The later tests lower YamlLimits so that small
 * documents can show a bound being met and then passed.
 */
#include "app/config/yaml_parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/config/config_map.h"

namespace qirvo::config {
namespace {

ConfigValue parse(const std::string& text) { return parseYamlDocument(text); }
// The scalar lands behind "v: ", so a row that spans lines has to indent its later lines to stay
// inside the value. The result is returned by value because the parsed document is a temporary.
ConfigValue valueOf(const std::string& scalar) { return parse("v: " + scalar)["v"]; }

struct ScalarRow {
  const char* yaml;
  const char* json;  // the expected value as compact JSON
};

// GoogleTest finds this by the argument's type and uses it to show a row by its YAML text instead
// of its raw bytes.
void PrintTo(const ScalarRow& row, std::ostream* os) { *os << row.yaml; }

class PlainScalars : public ::testing::TestWithParam<ScalarRow> {};

TEST_P(PlainScalars, FollowTheCoreSchema) {
  // Comparing dumps keeps apart values that a number comparison would treat as equal, such as 1
  // and 1.0, and shows text by its quotes, as in 80 against "80".
  EXPECT_EQ(valueOf(GetParam().yaml).dump(), GetParam().json) << GetParam().yaml;
}

// A plain scalar that fits no rule stays text: tRUE, yes, 0o18, -0x10. Leading zeros are decimal,
// so 007 is 7. Integers past the int64 bounds turn into doubles, and a number too large even for a
// double, such as 1e999 or the very long hex one, stays text, whereas 1e-999 sinks to 0.0.
// Infinity and NaN also stay text, since JSON has no number for them.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainScalars,
    ::testing::Values(
        ScalarRow{"~", "null"}, ScalarRow{"null", "null"}, ScalarRow{"Null", "null"}, ScalarRow{"NULL", "null"},
        ScalarRow{"", "null"}, ScalarRow{"nul", "\"nul\""}, ScalarRow{"true", "true"}, ScalarRow{"False", "false"},
        ScalarRow{"TRUE", "true"}, ScalarRow{"tRUE", "\"tRUE\""}, ScalarRow{"yes", "\"yes\""},
        ScalarRow{"on", "\"on\""}, ScalarRow{"off", "\"off\""}, ScalarRow{"7890", "7890"}, ScalarRow{"-12", "-12"},
        ScalarRow{"+12", "12"}, ScalarRow{"007", "7"}, ScalarRow{"0x1F", "31"}, ScalarRow{"0o17", "15"},
        ScalarRow{"0o18", "\"0o18\""}, ScalarRow{"0x", "\"0x\""}, ScalarRow{"-0x10", "\"-0x10\""},
        // int64 bounds and just past them
        ScalarRow{"9223372036854775807", "9223372036854775807"},
        ScalarRow{"-9223372036854775808", "-9223372036854775808"},
        ScalarRow{"9223372036854775808", "9.223372036854776e+18"},
        ScalarRow{"-9223372036854775809", "-9.223372036854776e+18"},
        ScalarRow{"0x7fffffffffffffff", "9223372036854775807"}, ScalarRow{"0x8000000000000000", "9.223372036854776e+18"},
        ScalarRow{"1.0", "1.0"}, ScalarRow{"1.", "1.0"}, ScalarRow{".5", "0.5"}, ScalarRow{"-2.5e3", "-2500.0"},
        ScalarRow{"1e3", "1000.0"}, ScalarRow{"1e999", "\"1e999\""}, ScalarRow{"1e-999", "0.0"},
        ScalarRow{"0x1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
                  "\"0x1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000\""}, ScalarRow{"1e", "\"1e\""}, ScalarRow{".", "\".\""}, ScalarRow{".inf", "\".inf\""},
        ScalarRow{"-.inf", "\"-.inf\""}, ScalarRow{".nan", "\".nan\""}, ScalarRow{"1_000", "\"1_000\""},
        ScalarRow{"12:30", "\"12:30\""}, ScalarRow{"192.0.2.1", "\"192.0.2.1\""}));

// Quotes and block forms always give text, even for true or 80, unless a core tag such as !!int
// asks for a type. An unknown tag is ignored, so !custom 80 is still a number, and a tag that the
// text cannot satisfy leaves the text: !!int abc gives "abc".
INSTANTIATE_TEST_SUITE_P(
    QuotedTaggedAndBlock, PlainScalars,
    ::testing::Values(ScalarRow{"'true'", "\"true\""}, ScalarRow{"\"80\"", "\"80\""}, ScalarRow{"'~'", "\"~\""},
                      ScalarRow{"\"\"", "\"\""}, ScalarRow{"|\n  80\n", "\"80\\n\""},
                      ScalarRow{">-\n  null\n", "\"null\""}, ScalarRow{"!!str 80", "\"80\""},
                      ScalarRow{"!!str true", "\"true\""}, ScalarRow{"!!int \"42\"", "42"},
                      ScalarRow{"!!float 1", "1.0"}, ScalarRow{"!!bool \"false\"", "false"},
                      ScalarRow{"!!null x", "null"}, ScalarRow{"!custom 80", "80"}, ScalarRow{"!custom 'x'", "\"x\""},
                      ScalarRow{"!!int abc", "\"abc\""}));

// A single-line scalar with nothing to fold or unescape is read straight from
// the input; each row beside such a one needs the library's own text.
INSTANTIATE_TEST_SUITE_P(
    TextForms, PlainScalars,
    ::testing::Values(
        ScalarRow{"a b  # note", "\"a b\""}, ScalarRow{"a#b", "\"a#b\""}, ScalarRow{"a\t", "\"a\""},
        ScalarRow{"a\n  b", "\"a b\""}, ScalarRow{"a\r\n  b", "\"a b\""}, ScalarRow{"a\n\n  b", "\"a\\nb\""},
        ScalarRow{"'it''s'", "\"it's\""}, ScalarRow{"'a\n  b'", "\"a b\""}, ScalarRow{"'a\\n'", "\"a\\\\n\""},
        ScalarRow{"\"a\\tb\"", "\"a\\tb\""}, ScalarRow{"\"a\tb\"", "\"a\\tb\""}, ScalarRow{"\"q'\"", "\"q'\""},
        ScalarRow{"\"a\n  b\"", "\"a b\""}, ScalarRow{"\"\\u8282\"", "\"\u8282\""},
        ScalarRow{"\u8282\u70b9 \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", "\"\u8282\u70b9 \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\""},
        ScalarRow{"a\u2028b", "\"a\u2028b\""}, ScalarRow{"a\u0085b", "\"a\u0085b\""},
        ScalarRow{"{x: a b}", "{\"x\":\"a b\"}"}, ScalarRow{"[a , 'b' ,\"c\"]", "[\"a\",\"b\",\"c\"]"}));

TEST(YamlParse, KeepsKeyOrderAndTakesScalarKeysAsText) {
  const auto v = parse("zeta: 1\n80: x\nalpha: {y: 2, b: 3}\ntrue: t\n~: n\n1.50: f\n");
  // Keys skip the typing that values get and keep their source spelling: 1.50 does not become 1.5,
  // and ~ does not become null.
  EXPECT_EQ(v.dump(), R"({"zeta":1,"80":"x","alpha":{"y":2,"b":3},"true":"t","~":"n","1.50":"f"})");
}

TEST(YamlParse, EmptyTextAndScalarDocuments) {
  EXPECT_TRUE(parse("").is_null());
  EXPECT_TRUE(parse("# only a comment\n").is_null());
  EXPECT_EQ(parse("just text").dump(), "\"just text\"");
  // yamlToPlainMap turns a root that is not a mapping, be it null, a scalar or a sequence, into an
  // empty map, so callers need no check of their own.
  EXPECT_EQ(yamlToPlainMap(parse("")).dump(), "{}");
  EXPECT_EQ(yamlToPlainMap(parse("just text")).dump(), "{}");
  EXPECT_EQ(yamlToPlainMap(parse("- a\n- b\n")).dump(), "{}");
}

TEST(YamlParse, AliasesExpandToCopies) {
  const auto v = parse("base: &b {type: ss, port: 443}\nlist: [*b, *b]\nname: &n hello\nagain: *n\n");
  // Each alias yields the full mapping again, so the result holds no trace of the sharing. Scalars
  // can be anchored as well.
  EXPECT_EQ(v["list"].dump(), R"([{"type":"ss","port":443},{"type":"ss","port":443}])");
  EXPECT_EQ(v["again"], "hello");
}

TEST(YamlParse, MergeKeysTakeThePlaceOfTheMergeKey) {
  const auto v = parse(
      "a: &a {x: 1, y: 2}\n"
      "b: &b {y: 20, z: 30}\n"
      "m:\n  first: 0\n  <<: [*a, *b]\n  x: 100\n  last: 9\n");
  // x keeps the merged place with the explicit value; y comes from the earlier source.
  EXPECT_EQ(v["m"].dump(), R"({"first":0,"x":100,"y":2,"z":30,"last":9})");
}

TEST(YamlParse, MergeKeyBehindAnExplicitKeyKeepsTheExplicitValue) {
  // Here x comes before the merge key, so it keeps both its place and its value 5, and the merge
  // adds only y.
  const auto v = parse("a: &a {x: 1, y: 2}\nm: {x: 5, <<: *a}\n");
  EXPECT_EQ(v["m"].dump(), R"({"x":5,"y":2})");
  // An inline mapping merges too; a quoted "<<" is an ordinary key.
  EXPECT_EQ(parse("m: {<<: {k: v}, '<<': q}").dump(), R"({"m":{"k":"v","<<":"q"}})");
}

// The kind is compared as a whole string, so rewording one in the parser needs the same change
// here. Lines count from 1.
struct ErrorRow {
  const char* yaml;
  const char* kind;
  int line;
};

// Shows the kind and not the YAML, which in several rows is not valid UTF-8.
void PrintTo(const ErrorRow& row, std::ostream* os) { *os << row.kind; }

class SyntaxErrors : public ::testing::TestWithParam<ErrorRow> {};

// The rows carry the word s3cret in their input, and the message must not repeat it: an error may
// end up in a log, and configurations hold passwords.
TEST_P(SyntaxErrors, CarryKindAndPositionButNoExcerpt) {
  try {
    parse(GetParam().yaml);
    FAIL() << "no error for " << GetParam().yaml;
  } catch (const YamlSyntaxError& e) {
    EXPECT_EQ(e.kind(), GetParam().kind);
    EXPECT_EQ(e.line(), GetParam().line);
    // Only the presence of a column is checked, not its exact value.
    EXPECT_GT(e.column(), 0);
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    ::testing::Values(ErrorRow{"password: s3cret\npassword: s3cret\n", "duplicate key", 2},
                      ErrorRow{"a: 1\n80: s3cret\n\"80\": s3cret\n", "duplicate key", 3},
                      ErrorRow{"? [s3cret]\n: v\n", "collection as a key", 1},
                      ErrorRow{"? {a: s3cret}\n: v\n", "collection as a key", 1},
                      ErrorRow{"x: &c [s3cret]\n*c : v\n", "collection as a key", 2},
                      ErrorRow{"a: s3cret\n---\nb: 2\n", "second document", 2},
                      ErrorRow{"a: *nowhere\n", "undefined alias", 1},
                      ErrorRow{"m: {<<: s3cret}\n", "merge of a value that is not a mapping", 1},
                      ErrorRow{"pw: [s3cret, \nb: : :\n", "syntax error", 2},
                      ErrorRow{"pw: \"s3cret\n", "syntax error", 1},
                      // a lone continuation byte, a truncated sequence, an overlong form, a surrogate
                      ErrorRow{"pw: s3cret\nk: \x80\n", "invalid UTF-8", 2},
                      ErrorRow{"pw: s3cret\n%s3cret \xff\xff\n", "invalid UTF-8", 2},
                      ErrorRow{"a: s3cret\n\nb: \xe4\xb8", "invalid UTF-8", 3},
                      ErrorRow{"a: \xc0\xaf s3cret\n", "invalid UTF-8", 1},
                      ErrorRow{"a: \xed\xa0\x80 s3cret\n", "invalid UTF-8", 1}));

TEST(YamlParse, ValidMultiByteTextPasses) {
  EXPECT_EQ(parse("名前: \"中文 ✓ \xf0\x9f\x98\x80\"\n").dump(), "{\"名前\":\"中文 ✓ 😀\"}");
}

// Gives depth sequences inside one another: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(YamlParse, NestingDepthBoundAndJustPastIt) {
  YamlLimits limits;
  // The bound itself is allowed: 256 levels pass and 257 throw.
  limits.maxDepth = 256;
  EXPECT_NO_THROW(parseYamlDocument(nested(256), limits));
  EXPECT_THROW(parseYamlDocument(nested(257), limits), YamlSyntaxError);
  // Very deep input stops at the bound rather than exhausting the stack.
  EXPECT_THROW(parseYamlDocument(nested(200000), limits), YamlSyntaxError);
}

TEST(YamlParse, AliasesCountTowardsTheDepthBound) {
  YamlLimits limits;
  // The root mapping is level 1, and the two brackets after b are levels 2 and 3. The alias adds
  // its own 3 and ends at 6; one more bracket makes it 4 + 3 = 7.
  limits.maxDepth = 6;
  // The anchored value is 3 deep; placed at depth 3 it reaches 6, at depth 4 it passes.
  EXPECT_NO_THROW(parseYamlDocument("a: &a [[[x]]]\nb: [[*a]]\n", limits));
  EXPECT_THROW(parseYamlDocument("a: &a [[[x]]]\nb: [[[*a]]]\n", limits), YamlSyntaxError);
}

TEST(YamlParse, AliasNodeBoundAndJustPastIt) {
  YamlLimits limits;
  limits.maxAliasNodes = 6;  // each alias below copies 3 nodes
  YamlParseStats stats;
  EXPECT_NO_THROW(parseYamlDocument("a: &a [1, 2]\nb: [*a, *a]\n", limits, &stats));
  // Two copies of the sequence and its two items make 2 * 3 = 6, so the anchored original is not
  // counted. A third alias would bring 9.
  EXPECT_EQ(stats.aliasNodes, 6u);
  EXPECT_THROW(parseYamlDocument("a: &a [1, 2]\nb: [*a, *a, *a]\n", limits), YamlSyntaxError);
}

TEST(YamlParse, AliasBombFailsQuickly) {
  // Each level holds ten aliases of the one before: 10^12 nodes if expanded.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Writes the lines a1 to a11. The first alias goes in with the opening bracket and the inner
  // loop adds nine more, so the text grows by one short line per level while its expansion grows
  // tenfold.
  for (int i = 1; i < 12; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    for (int j = 1; j < 10; ++j) bomb += ", " + prev;
    bomb += "]\n";
  }
  try {
    // Runs with the default limits, so this also shows that they include a bound on alias nodes.
    parse(bomb);
    FAIL();
  } catch (const YamlSyntaxError& e) {
    // The kind tells that the node count ended the parse and not the depth bound, which throws the
    // same type.
    EXPECT_EQ(e.kind(), "too many alias nodes");
  }
}

}  // namespace
}  // namespace qirvo::config
