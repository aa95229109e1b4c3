// Domain discovery through the library's test build against stand-in resolvers,
// pages and service hosts on loopback, with answers sealed to the app's key.
#include <gtest/gtest.h>

#include <QTimer>

#include "app/services/antilost/anti_lost_service.h"
#include "app/services/antilost/pattern_search.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/services/antilost/discovery_fixture.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;
using standins::BackendStandIn;
using standins::ScenarioJson;
using standins::ScriptedReply;
using namespace test;

AntiLostInput input(const std::string& type, const ScenarioJson& data) {
  return AntiLostInput::fromJson(Json{{"type", type}, {"data", Json::parse(data.dump())}});
}

// Without a key the field "k" is absent, not null, which is the case where the built-in key has to
// step in.
std::string payload(const std::string& host, std::optional<std::string> key = std::nullopt) {
  Json j = {{"h", host}};
  if (key) j["k"] = *key;
  return j.dump();
}

// GoogleTest builds a new fixture for each test, so the service host and its journal start fresh,
// while the library and the keys are shared by the whole program. The log ring is shared too and
// is therefore cleared before each test.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }

  std::optional<FeatureFlagConfig> discover(std::vector<AntiLostInput> inputs, AntiLostContext context = testContext()) {
    AntiLostService service(std::move(context));
    return waitOrThrow(service.discover(std::move(inputs)));
  }
  // Runs one handler alone, which lets a test read the result's message; discover hands back just
  // the endpoint or nothing and leaves the messages to the log.
  template <class H>
  AntiLostResult run(const AntiLostInput& in, AntiLostContext context = testContext()) {
    H handler(std::move(context));
    return waitOrThrow(handler.handle(in));
  }

  // The host that good payloads point to. Its journal shows whether a discovery got as far as the
  // health check.
  HealthyHost service;
};

TEST(TxtValues, QuotedSegmentsAreJoinedAndBareDataIsUnquotedAndTrimmed) {
  const struct {
    const char* data;
    const char* value;
  } cases[] = {
      {R"("abc" "def")", "abcdef"},
      {R"("abc")", "abc"},
      {R"(  abc def  )", "abc def"},
      {R"(ab"c)", "abc"},  // a lone quote is no segment
      {R"("" "x")", "x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DnsTxtAntiLostHandler::extractTxtValue(c.data), c.value) << c.data;

  // An entry counts when its type is the number 16 and its data is a text. The type as the text
  // "16" is refused, and so is an entry that is no object, without an exception.
  EXPECT_TRUE(DnsTxtAntiLostHandler::isTxtAnswer(Json::parse(R"({"type": 16, "data": "\"x\""})")));
  EXPECT_FALSE(DnsTxtAntiLostHandler::isTxtAnswer(Json::parse(R"({"type": 5, "data": "alias.example."})")));
  EXPECT_FALSE(DnsTxtAntiLostHandler::isTxtAnswer(Json::parse(R"({"type": 16, "data": 42})")));
  EXPECT_FALSE(DnsTxtAntiLostHandler::isTxtAnswer(Json::parse(R"({"type": "16", "data": "x"})")));
  EXPECT_FALSE(DnsTxtAntiLostHandler::isTxtAnswer(Json::parse(R"({"type": 17, "data": "x"})")));
  EXPECT_FALSE(DnsTxtAntiLostHandler::isTxtAnswer(Json::parse(R"(["x"])")));
}

TEST_F(Discovery, ALongSealedTxtValueInSegmentsBehindACnameAndNumericEntryGivesTheEndpoint) {
  const std::string value = sealedStd(payload(service.url() + "/", "sdk-fromtxt000000000"));
  ASSERT_GT(value.size(), 255u);  // really split
  BackendStandIn resolver;
  // The route asks for the name and the type in the query, so the test also fails if the handler
  // asks for another domain or record type. The two entries before the value have to be skipped
  // for different reasons: the first has the wrong type, the second the right type but a number as
  // data.
  resolver.addRoute(route("doh", "GET", "/resolve",
                          {jsonReply(txtAnswer(value, {{{"type", 5}, {"data", "alias.example."}},
                                                       {{"type", 16}, {"data", 7}}}),
                                     "application/dns-json")},
                          {{"name", "probe.example"}, {"type", "TXT"}}));
  const auto endpoint = discover({input("dns_txt", {{"domain", "probe.example"},
                                                    {"doh_servers", {resolver.url("/resolve")}}})});
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->hostURL(), service.url());  // trailing "/" gone
  EXPECT_EQ(endpoint->apiKey(), "sdk-fromtxt000000000");
  EXPECT_TRUE(logged("[INFO] [ANTI_LOST] 尝试处理器: dns_txt"));
  EXPECT_TRUE(logged("[INFO] [ANTI_LOST] DNS TXT 获取配置成功"));
  // One health check is enough for the address to be accepted.
  EXPECT_EQ(service.backend.journalFor("health").size(), 1u);
}

TEST_F(Discovery, AnEmptyOrUndecodableFirstResolverPassesToTheNextWhateverTheContentType) {
  const std::string good = sealedStd(payload(service.url()));
  // Each first reply breaks at a different stage: no usable answer, a value that does not open, an
  // opened text that is no JSON, JSON without a host, or a failed request. None of them may end
  // the search.
  const struct {
    const char* name;
    ScriptedReply first;
  } cases[] = {
      {"empty Answer", jsonReply({{"Status", 0}, {"Answer", ScenarioJson::array()}})},
      {"no Answer", jsonReply({{"Status", 3}})},
      {"not sealed", jsonReply(txtAnswer("plain text"))},
      {"sealed to another key", jsonReply(txtAnswer(sealedForStranger(payload(service.url()))))},
      {"sealed non-JSON", jsonReply(txtAnswer(sealedStd("not json")))},
      {"no h", jsonReply(txtAnswer(sealedStd(R"({"k":"x"})")))},
      {"not JSON at all", ScriptedReply::text(200, "<html>")},
      {"failing", ScriptedReply::text(503, "busy")},
  };
  for (const auto& c : cases) {
    // Clearing in each round means that the count after the loop sees the last case alone, so
    // "failing" has to stay at the end of the table.
    shell::viewerLogBuffer().clear();
    BackendStandIn first, second;
    first.addRoute(route("doh", "GET", "/resolve", {c.first}));
    // JSON labelled as text: read as JSON anyway.
    second.addRoute(route("doh", "GET", "/resolve", {jsonReply(txtAnswer(good), "text/plain")}));
    const auto endpoint = discover({input("dns_txt", {{"domain", "d.example"},
                                                      {"doh_servers", {first.url("/resolve"), second.url("/resolve")}}})});
    ASSERT_TRUE(endpoint) << c.name;
    EXPECT_EQ(endpoint->apiKey(), kBuiltInKey) << c.name;  // no "k": the built-in key
    // One request each: a resolver that gave nothing usable is not asked again before the next one
    // gets its turn.
    EXPECT_EQ(first.journal().size(), 1u) << c.name;
    EXPECT_EQ(second.journal().size(), 1u) << c.name;
  }
  // The failing one is logged with its resolver.
  EXPECT_EQ(loggedCount("[ERROR] [ANTI_LOST] DoH 查询失败 (http://127.0.0.1:"), 1u);
}

TEST_F(Discovery, TheResolverListOfAnInput) {
  BackendStandIn publicResolver;
  publicResolver.addRoute(route("doh", "GET", "/resolve", {jsonReply(txtAnswer(sealedStd(payload(service.url()))))}));
  DiscoverySettings settings = testSettings();
  settings.publicDohServers = {publicResolver.url("/resolve")};
  DnsTxtAntiLostHandler handler(testContext(settings));
  // Just a list made wholly of texts replaces the public resolvers. A missing field, a single text
  // or a list with one number in it gives the public list as a whole, and the good entry of the
  // mixed list is dropped with the bad one. An empty list is valid and stays empty.
  const auto servers = [&](const ScenarioJson& data) { return handler.dohServers(input("dns_txt", data)); };
  const std::vector<std::string> publicList = settings.publicDohServers;
  EXPECT_EQ(servers({{"domain", "d"}}), publicList);
  EXPECT_EQ(servers({{"domain", "d"}, {"doh_servers", "https://one/resolve"}}), publicList);
  EXPECT_EQ(servers({{"domain", "d"}, {"doh_servers", {"https://one/resolve", 1}}}), publicList);
  EXPECT_EQ(servers({{"domain", "d"}, {"doh_servers", {"https://one/resolve"}}}),
            std::vector<std::string>{"https://one/resolve"});
  EXPECT_TRUE(servers({{"domain", "d"}, {"doh_servers", ScenarioJson::array()}}).empty());

  // An empty list asks nobody; a mixed one asks the public resolvers.
  AntiLostResult none = run<DnsTxtAntiLostHandler>(
      input("dns_txt", {{"domain", "d"}, {"doh_servers", ScenarioJson::array()}}), testContext(settings));
  // The message speaks of a health check although no host was asked: the handler reports the same
  // when no resolver gave an address.
  EXPECT_EQ(none.message, "DNS TXT 配置健康检查失败");
  EXPECT_TRUE(publicResolver.journal().empty());
  AntiLostResult mixed = run<DnsTxtAntiLostHandler>(
      input("dns_txt", {{"domain", "d"}, {"doh_servers", {"http://127.0.0.1:9/resolve", false}}}), testContext(settings));
  EXPECT_TRUE(mixed.ok) << mixed.message.toStdString();
  ASSERT_EQ(publicResolver.journal().size(), 1u);
  EXPECT_EQ(publicResolver.journal()[0].request.query.at("name"), "d");

  // A blank domain is treated like a missing one and is turned down before any resolver is asked.
  EXPECT_EQ(run<DnsTxtAntiLostHandler>(input("dns_txt", {{"domain", "  "}})).message, "无有效域名");
  EXPECT_EQ(run<DnsTxtAntiLostHandler>(input("dns_txt", ScenarioJson::object())).message, "无有效域名");
}

TEST_F(Discovery, WhatAnOpenedAnswerMustHold) {
  DiscoverySettings release = testSettings();
  release.allowLoopbackHttp = false;
  // The two handlers differ in one setting, whether plain http to loopback is allowed, so a
  // difference between their results comes from that.
  UrlAntiLostHandler test(testContext()), strict(testContext(release));
  const auto decode = [](const AntiLostHandler& h, const char* json) { return h.decodePayload(Json::parse(json)); };

  // The host loses its outer spaces and the trailing slash, and a key of nothing but spaces counts
  // as no key.
  const auto blankKey = decode(test, R"({"h": " http://127.0.0.1:1/ ", "k": "  "})");
  ASSERT_TRUE(blankKey);
  EXPECT_EQ(blankKey->apiKey(), kBuiltInKey);
  EXPECT_EQ(blankKey->hostURL(), "http://127.0.0.1:1");
  const auto placeholder = decode(strict, R"({"h": "https://__RANDOM_STRING_6__.example.org", "k": "sdk-own", "x": 1})");
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->apiKey(), "sdk-own");
  // The six characters are random, so the lengths are compared; "abcdef" merely holds their place.
  // hostURL and resolvedHostURL are separate because the placeholder is filled in by the latter.
  EXPECT_EQ(placeholder->resolvedHostURL().size(), std::string("https://abcdef.example.org").size());

  // A host that is missing, blank or empty once its zero-length placeholder is filled in gives no
  // endpoint. A field of the wrong type, as in the two checks that follow, throws instead, so
  // callers of decodePayload have to be ready for both.
  EXPECT_FALSE(decode(test, R"({"k": "sdk-own"})"));
  EXPECT_FALSE(decode(test, R"({"h": "  "})"));
  EXPECT_FALSE(decode(test, R"({"h": "__RANDOM_STRING_0__"})"));
  EXPECT_THROW(decode(test, R"({"h": 1})"), records::DecodeError);
  EXPECT_THROW(decode(test, R"({"h": "https://a", "k": 2})"), records::DecodeError);

  // Plain http: only to loopback, and only where the setting admits it.
  for (const char* host : {"http://127.0.0.1:1", "http://127.8.0.1", "http://[::1]:5", "http://localhost:8",
                           "http://svc.localhost"})
    EXPECT_TRUE(decode(test, (std::string(R"({"h": ")") + host + R"("})").c_str())) << host;
  // "localhost.example" shows that the host name is compared as a whole and not by its beginning,
  // and the last entry that an address without a scheme is refused.
  for (const char* host : {"http://10.0.0.1", "http://localhost.example", "ftp://127.0.0.1", "127.0.0.1:1"})
    EXPECT_FALSE(decode(test, (std::string(R"({"h": ")") + host + R"("})").c_str())) << host;
  shell::viewerLogBuffer().clear();
  EXPECT_FALSE(decode(strict, R"({"h": "http://127.0.0.1:1"})"));
  EXPECT_TRUE(logged("[WARNING] [ANTI_LOST] 发现的地址不是 HTTPS，已忽略: http://127.0.0.1:1"));
  // The scheme is compared without regard to case.
  EXPECT_TRUE(decode(strict, R"({"h": "HTTPS://a.example"})"));
}

TEST_F(Discovery, OpeningNeedsTheOpenerAndUtf8) {
  UrlAntiLostHandler handler(testContext());
  // Spaces and line ends are trimmed twice: around the sealed text before it is opened and around
  // the text that comes out.
  EXPECT_EQ(handler.decrypt("  " + sealed("  {\"h\":1}\n") + "\n"), "{\"h\":1}");
  // Blank input gives nothing and logs nothing, unlike input that is there but cannot be opened.
  EXPECT_FALSE(handler.decrypt("   "));
  EXPECT_EQ(test::loggedCount("解密失败"), 0u);
  EXPECT_FALSE(handler.decrypt("a.b.c"));
  EXPECT_EQ(test::loggedCount("[WARNING] [ANTI_LOST] 加密 payload 解密失败: "), 1u);
  // These two bytes are sealed correctly and do open, but they are not UTF-8, so the result is
  // refused with the same warning as a failed opening.
  EXPECT_FALSE(handler.decrypt(sealed("\xff\xfe")));
  EXPECT_EQ(test::loggedCount("[WARNING] [ANTI_LOST] 加密 payload 解密失败: "), 2u);

  AntiLostContext noOpener = testContext();
  noOpener.box = nullptr;
  EXPECT_FALSE(UrlAntiLostHandler(noOpener).decrypt(sealed(payload(service.url()))));
}

TEST_F(Discovery, WithoutAnOpenerEveryInputFails) {
  BackendStandIn origin;
  const std::string answer = sealedStd(payload(service.url()));
  origin.addRoute(route("url", "GET", "/answer", {ScriptedReply::text(200, answer)}));
  origin.addRoute(route("doh", "GET", "/resolve", {jsonReply(txtAnswer(answer))}));
  origin.addRoute(route("page", "GET", "/page", {ScriptedReply::text(200, "<b>" + answer + "</b>")}));
  AntiLostContext noOpener = testContext();
  noOpener.box = nullptr;
  // Each input is fetched before the lack of an opener shows, hence three requests at the origin
  // and none at the service host. The failures fall to different messages: the url and dns_txt
  // handlers name the health check, html_parse has a message of its own for a group that cannot be
  // opened.
  EXPECT_FALSE(discover({input("url", {{"url", origin.url("/answer")}}),
                         input("dns_txt", {{"domain", "d"}, {"doh_servers", {origin.url("/resolve")}}}),
                         input("html_parse", {{"url", origin.url("/page")}, {"pattern", "<b>([^<]+)</b>"}})},
                        noOpener));
  EXPECT_EQ(origin.journal().size(), 3u);
  EXPECT_TRUE(service.backend.journal().empty());
  EXPECT_TRUE(logged("[INFO] [ANTI_LOST] 处理器失败: url - URL 配置健康检查失败"));
  EXPECT_TRUE(logged("[INFO] [ANTI_LOST] 处理器失败: dns_txt - DNS TXT 配置健康检查失败"));
  EXPECT_TRUE(logged("[INFO] [ANTI_LOST] 处理器失败: html_parse - HTML 结果解析失败"));
}

TEST_F(Discovery, InputsAreTriedInOrderUnknownTypesAndThrowingHandlersSkipped) {
  BackendStandIn origin;
  origin.addRoute(route("url", "GET", "/answer", {ScriptedReply::text(200, sealedStd(payload(service.url(), "sdk-url")))}));
  origin.addRoute(route("late", "GET", "/late", {ScriptedReply::text(200, sealedStd(payload(service.url())))}));
  // The number in the second input makes its handler throw. discover catches that, logs it and
  // goes on, so one malformed input cannot keep the valid ones after it from being tried.
  const auto endpoint = discover({input("ftp", {{"url", "ftp://x"}}), input("url", {{"url", 5}}),
                                  input("url", {{"url", origin.url("/answer")}}), input("url", {{"url", origin.url("/late")}})});
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->apiKey(), "sdk-url");
  EXPECT_TRUE(origin.journalFor("late").empty());  // later inputs are not tried
  const std::vector<std::string> lines = linesTagged("ANTI_LOST");
  // The whole list is compared, so order and absence count too: the unknown type gets no "尝试处理器"
  // line, and the input after the successful one leaves no trace.
  const std::vector<std::string> want = {
      "[INFO] [ANTI_LOST] 未找到处理器: ftp",
      "[INFO] [ANTI_LOST] 尝试处理器: url",
      "[INFO] [ANTI_LOST] 处理器异常: url - data.url: expected a text, got number",
      "[INFO] [ANTI_LOST] 尝试处理器: url",
      "[INFO] [ANTI_LOST] URL 获取配置成功",
  };
  EXPECT_EQ(lines, want);
  EXPECT_FALSE(discover({}));
}

TEST_F(Discovery, UrlChannelOutcomes) {
  BackendStandIn origin;
  origin.addRoute(route("empty", "GET", "/no-content", {ScriptedReply::text(204, "")}));
  origin.addRoute(route("down", "GET", "/down", {ScriptedReply::text(500, "boom")}));
  // The sealed text is valid JSON but an array where an object is needed; it is logged as a JSON
  // failure all the same.
  origin.addRoute(route("json", "GET", "/bad-json", {ScriptedReply::text(200, sealedStd("[1,2]"))}));
  origin.addRoute(route("sick", "GET", "/sick", {ScriptedReply::text(200, sealedStd(payload("http://127.0.0.1:9")))}));

  // An empty body, a host that fails its health check and an unusable payload all end in one
  // message. What tells the last two apart is the line each of them leaves in the log.
  EXPECT_EQ(run<UrlAntiLostHandler>(input("url", {{"url", origin.url("/no-content")}})).message, "URL 配置健康检查失败");
  EXPECT_EQ(run<UrlAntiLostHandler>(input("url", {{"url", origin.url("/sick")}})).message, "URL 配置健康检查失败");
  EXPECT_EQ(loggedCount("[ERROR] [ANTI_LOST] 健康检查失败 (http://127.0.0.1:9): "), 1u);
  EXPECT_EQ(run<UrlAntiLostHandler>(input("url", {{"url", origin.url("/bad-json")}})).message, "URL 配置健康检查失败");
  EXPECT_EQ(loggedCount("[WARNING] [ANTI_LOST] JSON 解析失败: "), 1u);

  const AntiLostResult down = run<UrlAntiLostHandler>(input("url", {{"url", origin.url("/down")}}));
  EXPECT_FALSE(down.ok);
  // Compared by its beginning, since the rest of the text comes from the HTTP client.
  EXPECT_TRUE(down.message.startsWith("URL 获取失败: HttpClientError [badResponse]")) << down.message.toStdString();
  EXPECT_EQ(loggedCount("[ERROR] [ANTI_LOST] URL 获取失败 (" + origin.url("/down") + "): HttpClientError"), 1u);

  EXPECT_EQ(run<UrlAntiLostHandler>(input("url", ScenarioJson::object())).message, "无有效 URL");
  // The placeholder of length zero leaves an empty URL, which is treated like a missing one.
  EXPECT_EQ(run<UrlAntiLostHandler>(input("url", {{"url", "__RANDOM_STRING_0__"}})).message, "无有效 URL");
  EXPECT_TRUE(service.backend.journal().empty());
}

class HtmlChannel : public Discovery {
 protected:
  // Takes the former page away before adding the new one, so that several calls within a test each
  // get their own page. The origin's journal goes on growing across the calls.
  AntiLostResult parse(const std::string& pattern, const std::string& page, AntiLostContext context = testContext()) {
    origin.removeRoute("page");
    origin.addRoute(route("page", "GET", "/page", {ScriptedReply::text(200, page)}));
    return run<HtmlParseAntiLostHandler>(input("html_parse", {{"url", origin.url("/page")}, {"pattern", pattern}}),
                                         std::move(context));
  }
  BackendStandIn origin;
};

TEST_F(HtmlChannel, ThePayloadIsTheFirstGroupOfTheFirstMatch) {
  const std::string answer = sealedStd(payload(service.url(), "sdk-html"));
  // The raw string needs the delimiter x because the pattern itself holds a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const AntiLostResult found = parse(R"x(<meta name="c" content="([^"]+)">)x",
                                     "<html><meta name=\"c\" content=\"" + answer + "\"></html>");
  ASSERT_TRUE(found.ok) << found.message.toStdString();
  EXPECT_EQ(found.endpoint->apiKey(), "sdk-html");
  EXPECT_TRUE(logged("[INFO] [ANTI_LOST] HTML 解析获取配置成功"));

  // The last two cases mark the border between two messages: a group that cannot be opened fails
  // as a parse, while one that opens but names a host that does not answer fails at the health
  // check.
  const struct {
    std::string pattern, page, message;
  } cases[] = {
      {"<b>[^<]+</b>", "<b>" + answer + "</b>", "正则匹配失败"},     // no group
      {"<b>([^<]*)</b>", "<b></b><b>" + answer + "</b>", "正则匹配失败"},  // the first match's group is empty
      {"<b>(x)?[^<]+</b>", "<b>" + answer + "</b>", "正则匹配失败"},  // the group took no part
      {"<B>([^<]+)</B>", "<b>" + answer + "</b>", "正则匹配失败"},    // case-sensitive
      {"<b>(.+)</b>", "<b>" + answer + "\n</b>", "正则匹配失败"},     // "." stops at a line end
      {"<b>([^<]+)</b>", "<b>not sealed</b>", "HTML 结果解析失败"},
      {"<b>([^<]+)</b>", "<b>" + sealedStd(payload("http://127.0.0.1:9")) + "</b>", "HTML 配置健康检查失败"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.pattern, c.page).message, c.message.c_str()) << c.pattern;

  shell::viewerLogBuffer().clear();
  // The caller sees the same message for a malformed pattern as for one that matches nothing; the
  // reason goes to the log. The pattern has 13 characters, so offset 13 is its end, where the
  // parenthesis is still open.
  EXPECT_EQ(parse("<b>([^<]+</b>", "<b>x</b>").message, "正则匹配失败");
  EXPECT_EQ(loggedCount("[INFO] [ANTI_LOST] 正则匹配失败: missing closing parenthesis at offset 13"), 1u);

  EXPECT_EQ(run<HtmlParseAntiLostHandler>(input("html_parse", {{"pattern", "(x)"}})).message, "无有效 URL");
  EXPECT_EQ(run<HtmlParseAntiLostHandler>(input("html_parse", {{"url", origin.url("/page")}, {"pattern", ""}})).message,
            "无正则表达式");
  // The URL is used as written: a placeholder stays in it.
  const AntiLostResult literal = run<HtmlParseAntiLostHandler>(
      input("html_parse", {{"url", origin.url("/__RANDOM_STRING_4__")}, {"pattern", "(x)"}}));
  // No route serves this path, so the fetch fails, but the origin's journal records the request
  // and with it the path as it was sent.
  EXPECT_TRUE(literal.message.startsWith("HTML 获取失败: ")) << literal.message.toStdString();
  EXPECT_EQ(origin.journal().back().request.path, "/__RANDOM_STRING_4__");
}

TEST_F(HtmlChannel, StatusesAndTheSizeCap) {
  origin.addRoute(route("accepted", "GET", "/accepted", {ScriptedReply::text(202, "<b>x</b>")}));
  // The page would match the pattern, yet a status of 202 is not taken as a page: being in the
  // success range is not enough.
  EXPECT_EQ(run<HtmlParseAntiLostHandler>(input("html_parse", {{"url", origin.url("/accepted")}, {"pattern", "(x)"}})).message,
            "HTTP 请求失败");

  DiscoverySettings small = testSettings();
  small.maxPageBytes = 4096;
  const std::string answer = sealedStd(payload(service.url()));
  // The 7 stands for the three bytes of the opening tag and the four of the closing one. The
  // spaces then fill the page to exactly 4096 bytes, the largest size still accepted.
  ASSERT_LT(answer.size() + 7, 4096u);
  const std::string atCap = "<b>" + answer + "</b>" + std::string(4096 - answer.size() - 7, ' ');
  EXPECT_TRUE(parse("<b>([^<]+)</b>", atCap, testContext(small)).ok);
  // One more space makes 4097 bytes and the page is refused as a whole, although the match lies
  // well within the first 4096.
  const AntiLostResult over = parse("<b>([^<]+)</b>", atCap + " ", testContext(small));
  EXPECT_EQ(over.message, "HTML 获取失败: the page has 4097 bytes, more than the 4096 a page may have");
  EXPECT_TRUE(logged("[ERROR] [ANTI_LOST] HTML 获取失败 (" + origin.url("/page") +
                     "): the page has 4097 bytes, more than the 4096 a page may have"));

  // The built-in cap is 1 MiB.
  const std::string mib(1024 * 1024, 'a');
  // A page of exactly the cap is still searched and fails for want of a "b". The next line adds
  // that very letter as byte 1048577, and the size decides before the pattern does.
  EXPECT_EQ(parse("(b)", mib).message, "正则匹配失败");
  EXPECT_TRUE(parse("(b)", mib + "b").message.startsWith("HTML 获取失败: the page has 1048577 bytes"));
}

TEST_F(HtmlChannel, ACatastrophicPatternOnAFullPageEndsAndTheUiLoopRunsMeanwhile) {
  DiscoverySettings settings = testSettings();
  settings.patternSearchDeadline = std::chrono::milliseconds(600);
  int ticks = 0;
  // The timer can fire just while the event loop runs, so its ticks prove that the search does not
  // hold up this thread.
  QTimer ui;
  QObject::connect(&ui, &QTimer::timeout, [&] { ++ticks; });
  ui.start(10);
  // Every start position would take about a million steps: the step limit cuts
  // each try short, and the deadline ends the search of the million positions.
  const AntiLostResult result = parse("(a|a){0,20}(?=b)", std::string(1024 * 1024, 'a'), testContext(settings));
  ui.stop();
  EXPECT_EQ(result.message, "正则匹配失败");
  EXPECT_TRUE(logged("[INFO] [ANTI_LOST] 正则匹配失败: 超过 600 ms 仍未结束"));
  // About 60 ticks fit into 600 ms at one every 10 ms; the low bound leaves room for a slow
  // machine.
  EXPECT_GT(ticks, 5);
}

TEST(PatternSearch, FindsWhatAPlainSearchFindsAndStopsRunawayOnes) {
  const auto first = [](const char* subject, const char* pattern) {
    // The third argument limits the engine's steps in one try, the fourth the time of the whole
    // search. Both are set wide here, so that the plain cases are decided by the pattern alone.
    return searchFirstMatch(QString::fromUtf8(subject), QString::fromUtf8(pattern), 100000, std::chrono::seconds(5));
  };
  EXPECT_EQ(first("xx<b>one</b><b>two</b>", "<b>([a-z]+)</b>").firstGroup, "one");
  EXPECT_EQ(first("ab", "(?<=a)(b)").firstGroup, "b");  // look-behind sees the text before
  EXPECT_EQ(first("ab\ncd", "^(cd)").firstGroup, std::nullopt);  // single-line: "^" is the text's start
  // The four UTF-8 bytes become two UTF-16 units in a QString, and a search that moves on by start
  // positions must not begin between them.
  EXPECT_EQ(first("a\xf0\x9f\x98\x80z", "(z)").firstGroup, "z");  // past a surrogate pair
  // An empty subject still gets one try at position 0. The group matched with no characters, which
  // is an empty text and not the missing value of a failed search.
  EXPECT_EQ(first("", "(x?)").firstGroup, "");
  EXPECT_TRUE(first("", "(x?)").matched);
  const PatternSearchResult invalid = first("x", "(");
  ASSERT_TRUE(invalid.error);
  EXPECT_FALSE(invalid.matched);

  // A single runaway try is cut off by the engine's step limit at once.
  const PatternSearchResult runaway =
      searchFirstMatch(QString(64, 'a') + "!", "(a+)+$", 1000, std::chrono::seconds(5));
  EXPECT_FALSE(runaway.matched);
  EXPECT_FALSE(runaway.gaveUp);
}

}  // namespace
}  // namespace qirvo::services
