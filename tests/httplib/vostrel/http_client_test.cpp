// The HTTP/1.1 client of the HTTP-based DNS transports against scripted origins:
// body framings, kept and dropped connections, failures, the query's deadline,
// and HTTPS against the test CA.
#include <gtest/gtest.h>

#include <set>

#include "httplib/vostrel/transport/http_client.h"
#include "httplib/vostrel/transport/http_message.h"
#include "tests/support/test_ca.h"
#include "tools/standins/http/routed_http_server.h"

namespace corvel::vostrel::transport {
namespace {

using namespace std::chrono_literals;
using qirvo::standins::HttpExchange;
using qirvo::standins::HttpReply;
using qirvo::standins::HttpRequest;
using qirvo::standins::RoutedHttpServer;

class HttpClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<IoRuntime> runtime = std::make_shared<IoRuntime>();
  TrustStoreProvider trust = trustStoreFromPem(qirvo::test::TestCa::instance().caPemText());

  Result<HttpResponse> call(HttpClient& client, const std::string& url, const std::string& method = "GET",
                            const std::string& body = "", bool readBodyOnError = false,
                            const Context& ctx = Context::withTimeout(Context::background(), std::chrono::seconds(5))) {
    const Url u = *Url::parse(url);
    return runtime->run<HttpResponse>(ctx, [&](QueryScope& scope) {
      return client.roundTrip(scope, u, method, {{"Accept", "application/dns-message"}}, body, readBodyOnError);
    });
  }
  // "200 body", "404 ", or the error's text; a body failure as "200 body error: ...".
  static std::string text(const Result<HttpResponse>& r) {
    if (!r) return r.error().text();
    return std::to_string(r->status) + " " + r->body + (r->bodyError ? "body error: " + r->bodyError.text() : "");
  }
};

TEST_F(HttpClientTest, ReadsEveryBodyFramingAndKeepsOnlyReusableConnections) {
  const std::string big(HttpResponseReader::kMaxBodyBytes + 1, 'x');
  struct Case {
    const char* path;
    std::string reply;  // raw bytes; the origin closes after them
    std::string want;
    bool kept;          // the client put the connection back as idle
  } cases[] = {
      {"/length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "200 hello", true},
      {"/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nT: v\r\n\r\n",
       "200 abcde", true},
      {"/to-close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", "200 until the end", false},
      {"/close", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", "200 ok", false},
      {"/http10", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "200 ok", false},
      {"/no-content", "HTTP/1.1 204 No Content\r\n\r\n", "204 ", false},
      {"/extra", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", "200 ok", false},
      {"/short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "200 body error: unexpected EOF", false},
      {"/big-declared", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n",
       "200 body error: http: response body too large", false},
      {"/big-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400001\r\n" + big,
       "200 body error: http: response body too large", false},
      {"/big-to-close", "HTTP/1.1 200 OK\r\n\r\n" + big, "200 body error: http: response body too large", false},
      {"/bad-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "200 body error: malformed chunked encoding", false},
      {"/garbage", "SSH-2.0-OpenSSH\r\n\r\n", "malformed HTTP response", false},
      {"/bad-status", "HTTP/1.1 2x0 OK\r\n\r\n", "malformed HTTP status code", false},
      {"/bad-header", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", "malformed HTTP header", false},
      {"/bad-length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", "malformed Content-Length", false},
      {"/nothing", "", "EOF", false},
      {"/half-header", "HTTP/1.1 200 OK\r\nContent-", "EOF", false},
  };
  std::map<std::string, std::string> replies;
  for (const auto& c : cases) replies[c.path] = c.reply;
  // These end with the connection; the others stay open until the client lets go.
  const std::set<std::string> closing = {"/to-close", "/big-to-close", "/short", "/nothing", "/half-header"};
  RoutedHttpServer origin([&](const HttpRequest& req, HttpExchange& r) {
    r.send(replies.at(req.path));
    if (!closing.count(req.path)) r.hang();
  });
  for (const auto& c : cases) {
    HttpClient client(runtime, trust, false, "");
    EXPECT_EQ(text(call(client, origin.url(c.path))), c.want) << c.path;
    EXPECT_EQ(client.idleCount(), c.kept ? 1u : 0u) << c.path;
  }
}

TEST_F(HttpClientTest, AStatusOtherThan200CarriesItsBodyOnlyWhenAsked) {
  RoutedHttpServer origin;
  origin.route("GET", "/missing", HttpReply{404, "no such name"});
  HttpClient client(runtime, trust, false, "");
  EXPECT_EQ(text(call(client, origin.url("/missing"))), "404 ");
  EXPECT_EQ(client.idleCount(), 0u);  // its body was never read
  EXPECT_EQ(text(call(client, origin.url("/missing"), "GET", "", true)), "404 no such name");
  EXPECT_EQ(client.idleCount(), 1u);
}

TEST_F(HttpClientTest, ReusesAKeptConnectionAndRetriesOneTheServerClosed) {
  RoutedHttpServer origin;
  origin.route("POST", "/dns-query", [](const HttpRequest& req) { return HttpReply{200, "got " + req.body}; });
  // Answers as if the connection stayed open, then closes it.
  origin.routeRaw("GET", "/once", [](const HttpRequest&, HttpExchange& r) {
    r.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nonce");
  });
  HttpClient client(runtime, trust, false, "");
  EXPECT_EQ(text(call(client, origin.url("/dns-query"), "POST", "q1")), "200 got q1");
  EXPECT_EQ(text(call(client, origin.url("/dns-query"), "POST", "q2")), "200 got q2");
  EXPECT_EQ(origin.connectionCount(), 1u);

  EXPECT_EQ(text(call(client, origin.url("/once"))), "200 once");
  EXPECT_EQ(text(call(client, origin.url("/once"))), "200 once");
  EXPECT_EQ(origin.requestCount(), 4u);

  const auto requests = origin.requests();
  EXPECT_EQ(requests[0].header("content-length"), "2");
  EXPECT_EQ(requests[0].header("host"), origin.hostPort());
  EXPECT_EQ(requests[0].header("accept"), "application/dns-message");
  EXPECT_EQ(requests[0].header("user-agent"), "");
  EXPECT_EQ(requests[2].header("content-length"), "");  // no body, no length
  EXPECT_EQ(text(call(client, origin.url("/dns-query"), "POST", "")), "200 got ");
  EXPECT_EQ(origin.requests().back().header("content-length"), "0");
}

TEST_F(HttpClientTest, TheQueryDeadlineEndsAHungExchange) {
  RoutedHttpServer origin([](const HttpRequest&, HttpExchange& r) {
    r.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    r.hang();
  });
  HttpClient client(runtime, trust, false, "");
  const auto start = SteadyClock::now();
  const auto r = call(client, origin.url("/slow"), "GET", "", false, Context::withTimeout(Context::background(), 100ms));
  EXPECT_EQ(text(r), "context deadline exceeded");
  EXPECT_LT(SteadyClock::now() - start, 3s);
  EXPECT_EQ(client.idleCount(), 0u);
}

TEST_F(HttpClientTest, HttpsVerifiesTheOriginAgainstTheTrustRoots) {
  const auto cert = qirvo::test::TestCa::instance().issue({"doh.test", "127.0.0.1"});
  RoutedHttpServer::Options options;
  options.certificatePem = cert.certPem;
  options.privateKeyPem = cert.keyPem;
  RoutedHttpServer origin(options);
  origin.route("GET", "/dns-query", HttpReply{200, "secure"});
  HttpClient client(runtime, trust, false, "");
  EXPECT_EQ(text(call(client, origin.url("/dns-query"))), "200 secure");
  EXPECT_EQ(text(call(client, origin.url("/dns-query"))), "200 secure");
  EXPECT_EQ(origin.connectionCount(), 1u);

  HttpClient wrongName(runtime, trust, false, "other.test");
  const std::string failed = text(call(wrongName, origin.url("/dns-query")));
  EXPECT_NE(failed.find("certificate"), std::string::npos) << failed;
  HttpClient noRoots(runtime, trustStoreFromPem(""), false, "");
  EXPECT_NE(text(call(noRoots, origin.url("/dns-query"))).find("certificate"), std::string::npos);
  HttpClient insecure(runtime, trustStoreFromPem(""), true, "");
  EXPECT_EQ(text(call(insecure, origin.url("/dns-query"))), "200 secure");
}

}  // namespace
}  // namespace corvel::vostrel::transport
