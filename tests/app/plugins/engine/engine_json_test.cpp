/*
 * Checks parseEngineJson against the library's own parser, so no expected value is written down by
 * hand. Good texts are compared through shape, which tells number kinds apart; bad texts must
 * throw the same parse_error with the same message.
 */
#include "app/plugins/engine/engine_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qirvo::plugins::engine {
namespace {

using records::Json;

// The value with the kind of every number spelled out: the library's
// equality takes 1, 1u and 1.0 for one another.
std::string shape(const Json& v) {
  std::string out = v.type_name();
  if (v.is_number_unsigned()) out = "unsigned";
  // is_number_integer also holds for unsigned values, so they are excluded here to keep the label
  // set just above.
  if (v.is_number_integer() && !v.is_number_unsigned()) out = "integer";
  if (v.is_number_float()) out = "float";
  if (v.is_structured()) {
    out += "(";
    // it.key() works only on objects, so array elements go in without a name: [1] gives
    // array(unsigned:1,):[1].
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (v.is_object()) out += it.key() + "=";
      out += shape(*it) + ",";
    }
    out += ")";
  }
  // Non-ASCII is escaped and invalid UTF-8 replaced, so dump does not throw on a bad string and a
  // mismatch prints as readable text.
  return out + ":" + v.dump(-1, ' ', true, Json::error_handler_t::replace);
}

TEST(ParseEngineJson, GivesTheLibrarysValueForEveryText) {
  std::string bigObject = "{";
  // Forty keys, k0 to k39, each with its own number as the value; a later row drops the closing
  // brace and adds k3 again.
  for (int i = 0; i < 40; ++i) bigObject += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  bigObject += "}";
  const std::vector<std::string> texts = {
      R"({})", R"([])", R"({"a":{},"b":[]})", R"([[],[[]],{}])",
      R"({"rules":["DOMAIN,a.example,DIRECT","IP-CIDR,192.0.2.0/24,X,no-resolve"]})",
      R"(["tab\tquote\"back\\slash","\u0001","\u2028","\ud83c\uddef\ud83c\uddf5","\/"])",
      "[\"\xE8\x8A\x82\xE7\x82\xB9\",\"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\",\"\xED\x9F\xBF\",\"\xF4\x8F\xBF\xBF\"]",
      R"([0,-0,7,-7,123456789012345678,-123456789012345678])",  // up to 18 digits read here
      R"([1234567890123456789,-1234567890123456789,18446744073709551615,18446744073709551616])",  // 19, 20 digits
      R"([-9223372036854775808,-9223372036854775809])",
      R"([1.5,-0.5,1e21,1e+21,1.5e-7,5e-324,1E2])",
      R"([true,false,null,{"t":true,"f":false,"n":null}])",
      R"({"__proto__":1,"0":2,"":3})",
      R"({"a":1,"a":2})",  // the library keeps the first place and the last value
      bigObject,
      bigObject.substr(0, bigObject.size() - 1) + ",\"k3\":\"again\"}",  // a repeat past the scanned keys
      R"("top")", "42", "null",
  };
  for (const std::string& text : texts) EXPECT_EQ(shape(parseEngineJson(text)), shape(Json::parse(text))) << text;
}

TEST(ParseEngineJson, ABadTextFailsAsTheLibraryFails) {
  const std::vector<std::string> texts = {
      "", "[", "[1,]", "{\"a\"}", "{\"a\":}", "[01]", "[-]", "[1.]", "[tru]", "[nul]", "{\"a\":1,}", "[1] x",
      "[\"open", "[\"a\x01\"]", "[\"\xC0\xAF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xE8\x8A\"]",
      "[\"\\x\"]", "[ 1]", "{ \"a\":1}",
  };
  for (const std::string& text : texts) {
    // Each side ends as either a shape or an error message, so a text the library accepts, such as
    // [ 1], is compared by value.
    std::string expected = "no error";
    try {
      expected = shape(Json::parse(text));
    } catch (const Json::parse_error& e) {
      // The message holds the position of the error, so equal messages also mean the same place of
      // failure.
      expected = e.what();
    }
    std::string actual = "no error";
    try {
      actual = shape(parseEngineJson(text));
    } catch (const Json::parse_error& e) {
      actual = e.what();
    }
    EXPECT_EQ(actual, expected) << text;
  }
}

}  // namespace
}  // namespace qirvo::plugins::engine
