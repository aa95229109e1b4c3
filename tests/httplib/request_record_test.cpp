// Reading a request record: the one-pass reading of the usual records against
// the JSON document's, value for value and error for error.
#include "httplib/client/http_client.h"

#include <gtest/gtest.h>

#include <string>

namespace corvel {
namespace {

// The one-pass reading, into a fresh record.
Result<HttpRequestRecord> read(std::string_view text) {
  HttpRequestRecord r;
  if (Error e = readHttpRequestRecord(text, r)) return e;
  return r;
}

std::string described(const Result<HttpRequestRecord>& r) {
  if (!r) return "error: " + r.error().text();
  std::string out = r->id + "|" + r->method + "|" + r->url + "|" + r->proxyUrl + "|" + r->body + "|" +
                    std::to_string(r->timeout) + "|" + (r->skipVerify ? "v" : "-") + "|";
  for (const auto& [name, value] : r->headers) out += name + "=" + value + ";";
  return out;
}

TEST(RequestRecord, OnePassReadingAgreesWithTheDocument) {
  const std::string texts[] = {
      // The usual records and white space anywhere between tokens.
      R"({"url":"https://h/ok"})",
      R"({"id":"7","method":"POST","url":"https://h/a","proxyUrl":"socks5://p:1","headers":{"a":"1","B":"2"},"body":"x","timeout":30,"skipVerify":true})",
      " \t\r\n{ \"url\" : \"u\" , \"timeout\" :\n5 , \"skipVerify\" : false } \n",
      "{}", "{ }",
      // Repeated members: the last value counts; null reads as absent; a header
      // keeps the place it first had and its last value.
      R"({"id":"a","id":"b"})", R"({"id":"a","id":null})", R"({"timeout":5,"timeout":null,"skipVerify":true,"skipVerify":null})",
      R"({"headers":{"a":"1","b":"2","a":"3"}})", R"({"headers":{"a":"1"},"headers":{"b":"2"}})",
      R"({"headers":{"a":"1"},"headers":null})", R"({"headers":{"a":null,"b":""}})", R"({"headers":{}})",
      R"({"id":5,"id":"x"})", R"({"timeout":"5","timeout":5})",
      // Escapes in keys and values, and text that is not UTF-8.
      R"({"\u0069d":"\u00e9\n\"","url":"a\/b"})", "{\"body\":\"\xff\xc3\"}", R"({"body":"\ud800"})",
      // Integers at the edges of 64 bits, and numbers that are not integers.
      R"({"timeout":9223372036854775807})", R"({"timeout":9223372036854775808})",
      R"({"timeout":-9223372036854775808})", R"({"timeout":-9223372036854775809})", R"({"timeout":-0})",
      R"({"timeout":0})", R"({"timeout":-1})", R"({"timeout":01})", R"({"timeout":1.0})", R"({"timeout":1e2})",
      R"({"timeout":-})", R"({"timeout":1E2})", R"({"timeout":18446744073709551616})",
      // Values of another type.
      R"({"url":5})", R"({"skipVerify":"true"})", R"({"skipVerify":1})", R"({"headers":{"a":5}})",
      R"({"headers":["a"]})", R"({"headers":"a"})", R"({"url":"a","method":true,"timeout":"x"})",
      // What the one-pass reading leaves to the document: other members, other outer values.
      R"({"other":[1,{"x":null}],"url":"u"})", R"({"headers":{"a":{"b":"c"}}})", "null", " null ", "[]", "\"x\"", "5",
      // Faults.
      "", " ", "{", "{\"url\"", "{\"url\":", "{\"url\":\"u\"", "{\"url\":\"u\",}", "{,}", "{\"url\":\"u\"}x",
      "{\"url\":\"u\"}{}", "{\"url\" \"u\"}", "{\"url\":\"u\" \"id\":\"i\"}", "{url:\"u\"}", "{\"url\":\"\\x\"}",
      "{\"url\":\"a\nb\"}", "{\"skipVerify\":tru}", "{\"skipVerify\":truex}", "{\"id\":nul}", "{\"id\":nullx}",
      "\xef\xbb\xbf{}", std::string("{\"url\":\"a\0b\"}", 13), std::string("{}\0", 3),
  };
  for (const std::string& text : texts)
    EXPECT_EQ(described(read(text)), described(readHttpRequestRecordGeneral(text))) << text;

  EXPECT_EQ(described(read(texts[1])), "7|POST|https://h/a|socks5://p:1|x|30|v|a=1;B=2;");
  EXPECT_EQ(described(read(R"({"headers":{"a":"1","b":"2","a":"3"},"id":"a","id":null})")),
            "|||||0|-|a=3;b=2;");
  EXPECT_EQ(described(read(R"({"timeout":-9223372036854775808})")),
            "|||||-9223372036854775808|-|");
  EXPECT_EQ(described(read(R"({"timeout":9223372036854775808})")),
            "error: json: member \"timeout\" must be a 64-bit integer");
  EXPECT_EQ(described(read(R"({"url":"a","method":true,"timeout":"x"})")),
            "error: json: member \"method\" must be a string");
}

}  // namespace
}  // namespace corvel
