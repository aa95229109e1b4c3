// The shared infrastructure: strict JSON, URLs, durations, error texts, contexts.
#include <gtest/gtest.h>

#include <thread>

#include "httplib/common/context.h"
#include "httplib/common/json.h"
#include "httplib/common/url.h"

namespace corvel {
namespace {

TEST(StrictJson, ReadsOneValueAndRejectsWhatFollows) {
  auto ok = parseJson(" {\"a\":[1,-2,3.5,true,null,\"x\"],\"b\":{}} ");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ((*ok)["a"][1].get<int64_t>(), -2);
  EXPECT_TRUE((*ok)["a"][1].is_number_integer());
  EXPECT_EQ(writeJson(*parseJson("[-0,-7,0]")), "[-0,-7,0]");
  EXPECT_EQ(writeJson(*ok), R"({"a":[1,-2,3.5,true,null,"x"],"b":{}})");

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "json: unexpected end of input at offset 0"},
      {"{} {}", "json: unexpected data after top-level value at offset 3"},
      {"{\"a\":1,}", "json: invalid character at offset 7"},
      {"[1 2]", "json: invalid character at offset 3"},
      {"{\"token\":\"secret-123", "json: unexpected end of input at offset 20"},
      {"tru", "json: unexpected end of input at offset 3"},
      {"nul!", "json: invalid literal at offset 3"},
      {"\"a\\qb\"", "json: invalid escape in string at offset 3"},
      {"\"tab\there\"", "json: invalid character in string at offset 4"},
      {"01", "json: unexpected data after top-level value at offset 1"},
      {"-", "json: unexpected end of input at offset 1"},
      {"[1.]", "json: invalid number at offset 3"},  // a fraction needs a digit
      {"[1e]", "json: invalid number at offset 3"},  // so does an exponent
      {"1e999", "json: number out of range at offset 5"},
  };
  for (const auto& c : cases) {
    auto r = parseJson(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
  // Nesting is bounded rather than left to the stack.
  EXPECT_EQ(parseJson(std::string(100000, '[')).error().text().rfind("json: nesting too deep", 0), 0u);
}

TEST(StrictJson, DecodesEscapesAndRepairsBadText) {
  auto v = parseJson(R"(["\u00e9\ud83d\ude00", "\ud800x", "a\/b"])");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ((*v)[1].get<std::string>(), "\xEF\xBF\xBDx");  // lone surrogate
  EXPECT_EQ((*v)[2].get<std::string>(), "a/b");
  auto bad = parseJson("\"a\xff\"");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->get<std::string>(), "a\xEF\xBF\xBD");
  // A repeated member keeps its first place and its last value.
  EXPECT_EQ(writeJson(*parseJson(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
  // Long strings are read sixteen bytes at a time: one odd piece at every place
  // of one, two and three such blocks and of the bytes after them.
  const std::vector<std::pair<std::string, std::string>> pieces = {
      {"\\n", "\n"}, {"\\u00e9", "\xc3\xa9"}, {"\xc3\xa9", "\xc3\xa9"}, {"\x80", "\xef\xbf\xbd"},
      {"\x7f", "\x7f"}, {" ", " "}, {"\x01", ""}, {"\"", ""}};
  for (const size_t size : {15, 16, 17, 31, 32, 33, 48, 50}) {
    for (size_t at = 0; at < size; ++at) {
      for (const auto& [piece, read] : pieces) {
        const std::string text = "\"" + std::string(at, 'a') + piece + std::string(size - at - 1, 'a') + "\"";
        auto got = parseJson(text);
        if (read.empty()) {  // a control character, or a quote that ends the string early
          EXPECT_FALSE(got) << size << " " << at << " " << piece;
        } else {
          ASSERT_TRUE(got) << size << " " << at << " " << piece;
          EXPECT_EQ(got->get<std::string>(), std::string(at, 'a') + read + std::string(size - at - 1, 'a'));
        }
      }
    }
  }
}

TEST(JsonWriter, EscapesMarkupAndReplacesEachInvalidByte) {
  Json j = Json::object();
  j["s"] = std::string("<a href=\"x\">&</a>\n\t\x01\xe2\x80\xa8 \xff\xfe ok \xc3\xa9 \xe2\x82");
  EXPECT_EQ(writeJson(j),
            "{\"s\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\\n\\t\\u0001\\u2028 "
            "\\ufffd\\ufffd ok \xc3\xa9 \\ufffd\\ufffd\"}");
  EXPECT_EQ(writeJson(Json(1.5)), "1.5");
  EXPECT_EQ(writeJson(Json(1e21)), "1e+21");
  EXPECT_EQ(writeJson(Json(uint64_t{18446744073709551615ull})), "18446744073709551615");
}

TEST(JsonWriter, StringsAtTheEdgesOfThePlainBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {" ~", "\" ~\""},  // 0x20 and 0x7e stand for themselves
      {std::string("\x1f", 1), "\"\\u001f\""},  // just below the printable range
      {"\x7f", "\"\x7f\""},  // DEL is written as it is
      {"\x80", "\"\\ufffd\""},  // just past ASCII, alone: invalid
      {"ab<", "\"ab\\u003c\""},  // an escape as the last byte
      {"&ab", "\"\\u0026ab\""},  // and as the first
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(writeJson(Json(text)), written) << text;
  // Texts that go out as they are without a look, and the bytes just past them.
  for (const char* plain : {"", "plain text", " ~", "\x7f", "=/:;,"}) EXPECT_TRUE(needsNoEscape(plain)) << plain;
  for (const std::string& escaped : {std::string("\x1f", 1), std::string("\x00", 1), std::string("\x80"), std::string("ab<"),
                                    std::string("&ab"), std::string("a>"), std::string("\""), std::string("\\"),
                                    std::string("\xc3\xa9"), std::string("x\xff")})
    EXPECT_FALSE(needsNoEscape(escaped)) << escaped;
  // Longer texts are looked at sixteen bytes at a time: one byte at every place
  // of one, two and three such blocks and of the bytes after them.
  const std::vector<std::pair<char, std::string>> bytes = {
      {'\x1f', "\\u001f"}, {'\0', "\\u0000"}, {'\x80', "\\ufffd"}, {'"', "\\\""}, {'\\', "\\\\"},
      {'<', "\\u003c"},   {'>', "\\u003e"},   {'&', "\\u0026"},   {' ', " "},          {'~', "~"},
      {'\x7f', "\x7f"}};
  for (const size_t size : {15, 16, 17, 31, 32, 33, 48, 50}) {
    for (size_t at = 0; at < size; ++at) {
      for (const auto& [byte, written] : bytes) {
        std::string text(size, 'a');
        text[at] = byte;
        const std::string want = "\"" + std::string(at, 'a') + written + std::string(size - at - 1, 'a') + "\"";
        EXPECT_EQ(writeJson(Json(text)), want) << size << " " << at << " " << int(byte);
        EXPECT_EQ(needsNoEscape(text), written.size() == 1) << size << " " << at << " " << int(byte);
      }
    }
  }
}

TEST(JsonWriter, StreamedRecordsMatchTheValueWriter) {
  // Texts that exercise every escape path: plain runs, markup, controls, DEL,
  // line separators, invalid and truncated sequences, at either end too.
  const std::vector<std::string> texts = {"", "plain", "<&>", "\"\\/", std::string("\x00\x1f\x7f", 3),
                                          "\xe2\x80\xa8\xe2\x80\xa9", "\xff", "a\xe2\x82", "\xc3\xa9\xf0\x9f\x98\x80 x"};
  for (const auto& t : texts) {
    Json expected = Json::object();
    expected["k" + t] = t;
    expected["n"] = int64_t{-9223372036854775807LL - 1};
    expected["inner"] = {{"a", nullptr}, {"b", t}};
    expected["null"] = nullptr;
    expected["raw"] = Json::array({1, "x"});
    expected["m" + t] = t;  // a member after others, escapes in its key too
    expected["p"] = t;
    expected["q"] = "v";
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("k" + t).string(t);
    w.key("n").integer(-9223372036854775807LL - 1);
    w.key("inner").beginObject().key("a").null().key("b").string(t).endObject();
    w.key("null").null();
    w.key("raw").value(Json::array({1, "x"}));
    w.key("m" + t).string(t);
    w.plainKey("p").string(t);
    w.plainMember("q", "v");
    w.endObject();
    EXPECT_EQ(out, writeJson(expected)) << t;
  }
}

TEST(JsonFields, TypesAreCheckedAndNullReadsAsAbsent) {
  auto j = parseJson(R"({"s":"x","n":5,"b":true,"m":{"k":"v","z":null},"nul":null,"f":1.5})");
  auto f = JsonFields::of(*j);
  ASSERT_TRUE(f);
  std::string s = "keep";
  int64_t n = 0;
  bool b = false;
  std::vector<std::pair<std::string, std::string>> m;
  EXPECT_FALSE(f->string("s", s));
  EXPECT_FALSE(f->integer("n", n));
  EXPECT_FALSE(f->boolean("b", b));
  EXPECT_FALSE(f->stringMap("m", m));
  EXPECT_EQ(s, "x");
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(b);
  EXPECT_EQ(m, (std::vector<std::pair<std::string, std::string>>{{"k", "v"}, {"z", ""}}));
  std::string absent = "keep";
  EXPECT_FALSE(f->string("nul", absent));
  EXPECT_EQ(absent, "keep");
  EXPECT_EQ(f->integer("f", n).text(), "json: member \"f\" must be a 64-bit integer");
  EXPECT_EQ(f->string("n", s).text(), "json: member \"n\" must be a string");
  EXPECT_FALSE(JsonFields::of(*parseJson("[]")));
  EXPECT_TRUE(JsonFields::of(*parseJson("null")));
}

TEST(Url, ParsesComponentsAndRejectsWhatIsNotAUrl) {
  auto u = Url::parse("HTTPS://us%40r:p%3Ass@Example.test:8443/a/b?x=1&y=2#frag");
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "us@r");
  EXPECT_EQ(u->password(), "p:ss");
  EXPECT_EQ(u->host(), "Example.test");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->path(), "/a/b");
  EXPECT_EQ(u->rawQuery(), "x=1&y=2");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->toString(), "https://us%40r:p%3Ass@Example.test:8443/a/b?x=1&y=2#frag");
  std::string text = "what the text held before";
  u->writeTo(text, false);
  EXPECT_EQ(text, "https://us%40r:p%3Ass@Example.test:8443/a/b?x=1&y=2");

  auto v6 = Url::parse("socks5://[::1]:1080");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "::1");
  EXPECT_EQ(v6->hostPort(), "[::1]:1080");
  EXPECT_EQ(Url::parse("http://h")->effectivePort(), 80);
  EXPECT_EQ(Url::parse("https://h/")->path(), "/");

  for (const char* bad : {"127.0.0.1:8080", "http://a b/", "http://h:99999/", "http://[::1/"})
    EXPECT_FALSE(Url::parse(bad)) << bad;
  // The message names the offset, never the text.
  auto secret = Url::parse("http://user:hunter2@h/ x");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().text().find("hunter2"), std::string::npos);
}

// What parse() answers, and what the general reader answers, side by side.
std::string described(const Result<Url>& u) {
  if (!u) return "error: " + u.error().text();
  return u->scheme() + "|" + (u->hasAuthority() ? "a" : "-") + (u->hasUserInfo() ? "u" : "-") + u->userInfo() + "|" +
         u->host() + (u->hostIsIpv6() ? "|v6|" : "|") + u->port() + "|" + u->path() + "|" + (u->hasQuery() ? "q" : "-") +
         u->rawQuery() + "|" + (u->hasFragment() ? "f" : "-") + u->fragment() + "|" + std::to_string(u->effectivePort()) +
         "|" + u->toString();
}

TEST(Url, PlainFormsReadAsTheGeneralReaderReadsThem) {
  const char* const urls[] = {
      "https://localhost:443/ok", "http://127.0.0.1:8080/x?y=1&z=2", "HTTP://Host.Example:8080/a/b", "http://h",
      "http://h?x", "http://h/p?q?r/s", "http://h/p;x=1,(y)*$!'@:+&=", "h://h~.-_/~", "a://b", "http://999.1.1.1/",
      // Ports: five digits at most, 65535 the highest.
      "http://h:65535/", "http://h:65536/", "http://h:123456/", "http://h:00080/", "http://h:/", "http://h:8a/",
      // Fragments of plain characters, after a path, a query or the host alone.
      "udp://127.0.0.1:53#timeout=1s", "http://h#f", "http://h/p?q#f/?:@", "http://h?q#f?g",
      // Just past the plain forms: the general reader decides.
      "http://h/?", "http://h/p#", "http://h/p?#f", "http://h/p#f#g", "http://h/p#%41", "http://h/p#a b", "http://u@h/", "http://u:p@h/", "http://h/%41", "http://h/%4",
      "http://[::1]:80/", "http://h/a b", "http://h/a\\b", "http://h/\xc3\xa9", "http:/h", "http//h", "1http://h",
      "http://", "", "/relative?x", "http://h/a\"b", "ht-tp://h/", "http://h/<", "http://h:80:81/",
  };
  for (const char* text : urls) EXPECT_EQ(described(Url::parse(text)), described(Url::parseGeneral(text))) << text;
  EXPECT_EQ(described(Url::parse("HTTP://Host.Example:8080/a/b?x")),
            "http|a-|Host.Example|8080|/a/b|qx|-|8080|http://Host.Example:8080/a/b?x");
  EXPECT_EQ(Url::parse("http://h:65536/").error().text(), "invalid URL: invalid port");
  // Read into a URL that held another with every member set: the result is all
  // the new one's, and an error leaves the old one as it was.
  const Url held = *Url::parseGeneral("http://u:p@[::1]:81/a?q#f");
  for (const char* text : urls) {
    Url into = held;
    const Error e = Url::parseInto(text, into);
    const auto general = Url::parseGeneral(text);
    if (e) {
      EXPECT_EQ(described(Result<Url>(into)), described(Result<Url>(held))) << text;
      EXPECT_EQ("error: " + e.text(), described(general)) << text;
    } else {
      EXPECT_EQ(described(Result<Url>(into)), described(general)) << text;
    }
  }
}

TEST(Url, ResolvesReferencesAndWritesSortedForms) {
  auto base = *Url::parse("http://h:81/a/b/c?q=1");
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"d", "http://h:81/a/b/d"},
      {"../d?x", "http://h:81/a/d?x"},
      {"/top", "http://h:81/top"},
      {"//other/p", "http://other/p"},
      {"https://x.test/", "https://x.test/"},
      {"?z=2", "http://h:81/a/b/c?z=2"},
  };
  for (const auto& c : cases) {
    auto r = base.resolve(c.ref);
    ASSERT_TRUE(r) << c.ref;
    EXPECT_EQ(r->toString(), c.want);
  }
  EXPECT_EQ(encodeFormQuery({{"b", "2 3"}, {"a", "x&y"}, {"a", "1"}}), "a=x%26y&a=1&b=2+3");
  auto pairs = parseFormQuery("a=x%26y&b=2+3&&c");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "x&y"}, {"b", "2 3"}, {"c", ""}}));
  EXPECT_FALSE(percentDecode("%4"));
  EXPECT_FALSE(percentDecode("%zz"));
}

TEST(Durations, ReadAndWriteTheShortUnitForm) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    Duration value;
  };
  const Case cases[] = {
      {"0", Duration(0)},         {"1m30s", 90s},          {"300ms", 300ms},
      {"1.5h", 90min},            {"-2us", -2us},          {"1h2m3.5s", 1h + 2min + 3500ms},
      {"42ns", 42ns},             {".5s", 500ms},          {"+7s", 7s},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().text();
    EXPECT_EQ(d->count(), c.value.count()) << c.text;
  }
  EXPECT_EQ(parseDuration("").error().text(), "time: invalid duration \"\"");
  EXPECT_EQ(parseDuration("10").error().text(), "time: missing unit in duration \"10\"");
  EXPECT_EQ(parseDuration("3x").error().text(), "time: unknown unit \"x\" in duration \"3x\"");
  EXPECT_FALSE(parseDuration("9999999999h"));
  EXPECT_EQ(formatDuration(Duration(0)), "0s");
  EXPECT_EQ(formatDuration(90s), "1m30s");
  EXPECT_EQ(formatDuration(1500ms), "1.5s");
  EXPECT_EQ(formatDuration(250ms), "250ms");
  EXPECT_EQ(formatDuration(1500ns), "1.5\xC2\xB5s");
  EXPECT_EQ(formatDuration(-(2h + 5s)), "-2h0m5s");
}

TEST(Errors, FormatVerbsAndWrappedIdentity) {
  const Error sentinel = Error::make("no answer");
  const Error wrapped = errorf("query %s for %q (%d tries): %w", "udp", "a\"b\n", 3, sentinel);
  EXPECT_EQ(wrapped.text(), "query udp for \"a\\\"b\\n\" (3 tries): no answer");
  EXPECT_TRUE(wrapped.is(sentinel));
  EXPECT_FALSE(wrapped.is(Error::make("no answer")));
  const Error outer = errorf("resolve: %w", wrapped);
  EXPECT_TRUE(outer.is(sentinel));
  const Error joined = Error::join({Error::make("one"), Error(), errorf("two: %w", canceledError())});
  EXPECT_EQ(joined.text(), "one\ntwo: context canceled");
  EXPECT_TRUE(joined.is(canceledError()));
  EXPECT_EQ(formatText("%v after %v", {Duration(std::chrono::milliseconds(1500)), Error()}), "1.5s after <nil>");
  EXPECT_EQ(formatText("%d%%", {"x"}), "%!d(x)%");
  EXPECT_EQ(formatText("%s %s", {"a"}), "a %!s(MISSING)");
  EXPECT_EQ(quote("\xff\x7f\xe2\x80\xa8ok"), "\"\\xff\\x7f\\u2028ok\"");
}

TEST(Contexts, CancellationReachesChildrenAndDeadlinesPass) {
  const Context parent = Context::withCancel(Context::background());
  const Context child = Context::withTimeout(parent, std::chrono::hours(1));
  int called = 0;
  auto reg = child.onCancel([&] { ++called; });
  EXPECT_FALSE(child.done());
  EXPECT_FALSE(child.err());
  parent.cancel(Error::make("shutting down"));
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(child.err().is(canceledError()));
  EXPECT_EQ(child.cause().text(), "shutting down");
  EXPECT_EQ(called, 1);
  child.cancel();  // once is enough
  EXPECT_EQ(called, 1);

  const Context late = Context::withCancel(parent);  // born cancelled
  EXPECT_TRUE(late.done());

  const Context short_ = Context::withTimeout(Context::background(), std::chrono::milliseconds(20));
  EXPECT_TRUE(short_.waitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(short_.err().is(deadlineExceededError()));
  // A child never outlives its parent's deadline.
  const Context inner = Context::withTimeout(short_, std::chrono::hours(1));
  EXPECT_TRUE(inner.done());

  const Context never = Context::withCancel(Context::background());
  EXPECT_FALSE(never.waitFor(std::chrono::milliseconds(1)));
  std::thread t([&] { never.cancel(); });
  EXPECT_TRUE(never.waitFor(std::chrono::seconds(5)));
  t.join();
  int afterEnd = 0;
  {
    const Context c = Context::withCancel(Context::background());
    auto r = c.onCancel([&] { ++afterEnd; });
    r = Context::Registration();  // ended before the cancellation
    c.cancel();
  }
  EXPECT_EQ(afterEnd, 0);

  // The root is never done, whoever asks it to be.
  const Context before = Context::withCancel(Context::background());
  Context::background().cancel();
  const Context after = Context::withTimeout(Context::background(), std::chrono::hours(1));
  EXPECT_FALSE(Context::background().done());
  EXPECT_FALSE(before.done());
  EXPECT_FALSE(after.done());
  after.cancel();
  EXPECT_TRUE(after.done());
  EXPECT_FALSE(before.done());
}

}  // namespace
}  // namespace corvel
