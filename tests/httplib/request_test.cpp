// Requests through vuvadar_request_sync and vuvadar_request_async against real
// loopback peers, with the exact JSON records.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/platform/spawn.h"
#include "tests/httplib/support/corvel_library.h"
#include "tests/httplib/support/peers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::test {
namespace {

using standins::HttpExchange;
using standins::HttpRequest;
using standins::RoutedHttpServer;

using corvel::Json;
using namespace std::chrono_literals;

class Requests : public ::testing::Test {
 protected:
  CorvelLibrary& lib = CorvelLibrary::testing();
  Json get(const std::string& url, Json extra = Json::object()) {
    Json req = {{"url", url}};
    for (auto& [k, v] : extra.items()) req[k] = v;
    return lib.requestJson(req);
  }
};

TEST_F(Requests, AnswerIsWrittenExactly) {
  RoutedHttpServer origin([](const HttpRequest&, HttpExchange& r) {
    r.send("HTTP/1.1 200 OK\r\nx-b: 2\r\nX-A: 1\r\nx-empty:\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
           "<&>\xff\xfe ok \xc3\xa9");
  });
  EXPECT_EQ(lib.request(corvel::writeJson({{"id", "r-7"}, {"url", origin.url("/x")}})),
            "{\"id\":\"r-7\",\"statusCode\":200,\"headers\":{\"Connection\":\"close\",\"Content-Length\":\"11\","
            "\"X-A\":\"1\",\"X-B\":\"2\",\"X-Empty\":\"\"},\"body\":\"\\u003c\\u0026\\u003e\\ufffd\\ufffd ok \xc3\xa9\"}");
}

TEST_F(Requests, Http2OverTlsAndHttp11Elsewhere) {
  auto nginx = tlsNginx();
  Json r = get(tlsUrl(*nginx, "/proto"));
  EXPECT_EQ(r["statusCode"], 200) << r.dump();
  EXPECT_EQ(r["body"], "HTTP/2.0");

  TempDir www;
  writeFile(www / "hello.txt", "over h2 only");
  auto cert = TestCa::instance().issue({"localhost", "127.0.0.1"});
  PeerServer::Options o;
  o.name = "nghttpd";
  o.command = {"nghttpd", "-a", "127.0.0.1", "-d", www.str(), "{PORT0}", cert.keyPem.string(), cert.certPem.string()};
  PeerServer nghttpd(o);
  Json h2 = get("https://127.0.0.1:" + std::to_string(nghttpd.port()) + "/hello.txt");
  EXPECT_EQ(h2["statusCode"], 200) << h2.dump();
  EXPECT_EQ(h2["body"], "over h2 only");
}

TEST_F(Requests, GzipIsAskedForAndDecodedUnlessTheCallerChose) {
  auto nginx = tlsNginx();
  const std::string text(5000, 'z');
  writeFile(nginx->dir() / "files" / "z.txt", text);
  Json plain = get(tlsUrl(*nginx, "/files/z.txt"));
  EXPECT_EQ(plain["body"], text);
  EXPECT_FALSE(plain["headers"].contains("Content-Encoding")) << plain["headers"].dump();
  EXPECT_FALSE(plain["headers"].contains("Content-Length"));

  Json raw = get(tlsUrl(*nginx, "/files/z.txt"), {{"headers", {{"accept-encoding", "gzip"}}}});
  EXPECT_EQ(raw["headers"]["Content-Encoding"], "gzip");
  EXPECT_NE(raw["body"], text);

  Json ranged = get(tlsUrl(*nginx, "/files/z.txt"), {{"headers", {{"Range", "bytes=0-9"}}}});
  EXPECT_EQ(ranged["statusCode"], 206);
  EXPECT_EQ(ranged["body"], std::string(10, 'z'));
}

TEST_F(Requests, StatusesAreAnswersAndRepeatedHeadersAreJoined) {
  auto nginx = tlsNginx();
  Json missing = get(tlsUrl(*nginx, "/missing"));
  EXPECT_EQ(missing["statusCode"], 404);
  EXPECT_EQ(missing["body"], "nothing here");
  EXPECT_FALSE(missing.contains("error"));
  EXPECT_EQ(get(tlsUrl(*nginx, "/multi"))["headers"]["X-Multi"], "a, b");
}

TEST_F(Requests, RequestHeadersMethodAndBody) {
  RoutedHttpServer origin([](const HttpRequest&, HttpExchange& r) { r.send(RoutedHttpServer::rawResponse(200, "ok")); });
  get(origin.url("/a"), {{"method", ""},
                         {"headers",
                          {{"accept", "text/a"},
                           {"ACCEPT", "text/b"},
                           {"Host", "evil.test"},
                           {"content-length", "99"},
                           {"Transfer-Encoding", "chunked"},
                           {"Trailer", "X"},
                           {"x-empty", ""}}}});
  get(origin.url("/b"), {{"method", "POST"}, {"body", "{\"k\":1}"}, {"headers", {{"user-agent", "Tester/1"}}}});
  get(origin.url("/c"), {{"method", "DELETE"}});
  auto seen = origin.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers["accept"], "text/b");  // one of the two, once
  EXPECT_EQ(seen[0].headers["host"], "127.0.0.1:" + std::to_string(origin.port()));
  EXPECT_FALSE(seen[0].headers.count("content-length"));
  EXPECT_FALSE(seen[0].headers.count("transfer-encoding"));
  EXPECT_FALSE(seen[0].headers.count("trailer"));
  EXPECT_TRUE(seen[0].headers.count("x-empty"));
  EXPECT_EQ(seen[0].headers["user-agent"].rfind("Corvel/", 0), 0u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "{\"k\":1}");
  EXPECT_EQ(seen[1].headers["content-length"], "7");
  EXPECT_FALSE(seen[1].headers.count("content-type"));
  EXPECT_FALSE(seen[1].headers.count("expect"));
  EXPECT_EQ(seen[1].headers["user-agent"], "Tester/1");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_FALSE(seen[2].headers.count("content-length"));
}

TEST_F(Requests, NothingOfOneRequestCarriesOverToTheNext) {
  // A pool's transfers run on the same libcurl handles one after another.
  RoutedHttpServer origin([](const HttpRequest& req, HttpExchange& r) {
    if (req.method == "HEAD") r.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
    else r.send(RoutedHttpServer::rawResponse(200, "body"));
  });
  get(origin.url("/post"), {{"method", "POST"},
                            {"body", "data"},
                            {"headers",
                             {{"User-Agent", "Tester/1"},
                              {"X-Once", "1"},
                              {"Accept-Encoding", "identity"},
                              {"Content-Type", "text/plain"}}}});
  Json head = get(origin.url("/head"), {{"method", "HEAD"}});
  Json plain = get(origin.url("/get"));
  EXPECT_EQ(head["statusCode"], 200) << head.dump();
  EXPECT_EQ(head["body"], "");
  EXPECT_EQ(plain["statusCode"], 200) << plain.dump();
  EXPECT_EQ(plain["body"], "body");
  auto seen = origin.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].method, "HEAD");
  EXPECT_FALSE(seen[1].headers.count("accept-encoding"));  // a HEAD asks for no encoding
  auto& g = seen[2];
  EXPECT_EQ(g.method, "GET");
  EXPECT_EQ(g.target, "/get");
  EXPECT_EQ(g.body, "");
  EXPECT_FALSE(g.headers.count("content-length"));
  EXPECT_FALSE(g.headers.count("content-type"));
  EXPECT_FALSE(g.headers.count("x-once"));
  EXPECT_EQ(g.headers["user-agent"].rfind("Corvel/", 0), 0u);
  EXPECT_EQ(g.headers["accept-encoding"], "gzip");

  // A custom method with a body, a request refused while its handle was being
  // set up, then a plain GET again on the same handles.
  get(origin.url("/delete"), {{"method", "DELETE"}, {"body", "gone"}});
  Json refused = get(origin.url("/bad"), {{"headers", {{"X-Bad", "a\r\nb"}}}});
  EXPECT_EQ(refused["statusCode"], -1) << refused.dump();
  get(origin.url("/again"));
  seen = origin.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3].method, "DELETE");
  EXPECT_EQ(seen[3].body, "gone");
  EXPECT_EQ(seen[4].method, "GET");
  EXPECT_EQ(seen[4].target, "/again");
  EXPECT_EQ(seen[4].body, "");
  EXPECT_FALSE(seen[4].headers.count("content-length"));
}

TEST_F(Requests, UnsafeHeadersSchemesAndRecordsAreRefused) {
  RoutedHttpServer origin([](const HttpRequest&, HttpExchange& r) { r.send(RoutedHttpServer::rawResponse(200, "ok")); });
  struct Case {
    Json request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"url", origin.url()}, {"headers", {{"x y", "1"}}}}, "请求失败: invalid header field name \"x y\""},
      {{{"url", origin.url()}, {"headers", {{"X-Bad", "a\r\nInjected: 1"}}}},
       "请求失败: invalid header field value for \"X-Bad\""},
      {{{"url", origin.url()}, {"headers", {{"X-Nul", std::string("a\0b", 3)}}}},
       "请求失败: invalid header field value for \"X-Nul\""},
      {{{"url", "ftp://127.0.0.1/x"}}, "请求失败: unsupported protocol scheme \"ftp\""},
      {{{"url", "file:///etc/passwd"}}, "请求失败: unsupported protocol scheme \"file\""},
      {{{"url", ""}}, "请求失败: unsupported protocol scheme \"\""},
      {{{"url", "http:///nohost"}}, "请求失败: no Host in request URL"},
      {{{"url", origin.url()}, {"method", "GE T"}}, "创建请求失败: invalid method \"GE T\""},
      {{{"url", "http://a b/"}}, "创建请求失败: invalid URL: syntax error at offset 8"},
      {{{"url", origin.url()}, {"proxyUrl", "127.0.0.1:8080"}}, "代理地址无效: invalid URL: syntax error at offset 9"},
      {{{"url", origin.url()}, {"timeout", "5"}}, "解析请求参数失败: json: member \"timeout\" must be a 64-bit integer"},
  };
  for (const auto& c : cases) {
    Json r = lib.requestJson(c.request);
    EXPECT_EQ(r["statusCode"], -1) << c.request.dump();
    EXPECT_TRUE(r["headers"].is_null());
    EXPECT_EQ(r["body"], "");
    EXPECT_EQ(r["error"], c.error) << c.request.dump();
  }
  EXPECT_TRUE(origin.requests().empty());
  // Messages about the text say where, never what.
  Json bad = *corvel::parseJson(lib.request("{\"headers\":{\"Authorization\":\"Bearer tok-123\"}} trailing"));
  EXPECT_EQ(bad["id"], "");
  EXPECT_EQ(bad["error"], "解析请求参数失败: json: unexpected data after top-level value at offset 47");
}

// /hop/N redirects to /hop/N-1 until /hop/0 answers.
std::unique_ptr<RoutedHttpServer> redirectChain() {
  return std::make_unique<RoutedHttpServer>([](const HttpRequest& req, HttpExchange& r) {
    if (req.target.rfind("/hop/", 0) == 0) {
      const int n = std::stoi(req.target.substr(5));
      if (n == 0) r.send(RoutedHttpServer::rawResponse(200, "arrived"));
      else r.send(RoutedHttpServer::rawResponse(302, "", {"Location: /hop/" + std::to_string(n - 1)}));
    } else if (req.target == "/loop") {
      r.send(RoutedHttpServer::rawResponse(301, std::string(5000, 'x'), {"Location: /loop"}));
    } else if (req.target == "/ftp") {
      r.send(RoutedHttpServer::rawResponse(302, "", {"Location: ftp://127.0.0.1/"}));
    } else {
      r.send(RoutedHttpServer::rawResponse(200, req.method + " " + req.body));
    }
  });
}

TEST_F(Requests, RedirectsAreFollowedTenTimesAtMost) {
  auto origin = redirectChain();
  EXPECT_EQ(get(origin->url("/hop/10"))["body"], "arrived");
  EXPECT_EQ(get(origin->url("/hop/11"))["error"], "请求失败: stopped after 10 redirects");
  EXPECT_EQ(get(origin->url("/loop"))["error"], "请求失败: stopped after 10 redirects");
  EXPECT_EQ(get(origin->url("/ftp"))["error"], "请求失败: unsupported protocol scheme \"ftp\"");
}

TEST_F(Requests, RedirectsChangeMethodAsTheStatusSaysAndKeepCredentialsHome) {
  const auto describe = [](const HttpRequest& req) {
    std::string seen = req.method + " " + req.body;
    for (const char* h : {"authorization", "cookie", "proxy-authorization", "x-keep"})
      if (req.headers.count(h)) seen += std::string(" ") + h;
    return seen;
  };
  const auto echo = [&](const HttpRequest& req, HttpExchange& r) {
    r.send(RoutedHttpServer::rawResponse(200, describe(req)));
  };
  RoutedHttpServer elsewhere(echo);
  // /<status> redirects to /end here; /<status>x to another host, /<status>p to another port.
  RoutedHttpServer origin([&](const HttpRequest& req, HttpExchange& r) {
    if (req.target == "/end") return echo(req, r);
    const char kind = req.target.size() > 4 ? req.target[4] : ' ';
    const std::string port = std::to_string(elsewhere.port());
    const std::string dest = kind == 'x' ? "http://localhost:" + port + "/end"
                             : kind == 'p' ? "http://127.0.0.1:" + port + "/end"
                                           : "/end";
    r.send(RoutedHttpServer::rawResponse(std::stoi(req.target.substr(1, 3)), "", {"Location: " + dest}));
  });
  const Json headers = {{"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"Proxy-Authorization", "p"}, {"X-Keep", "1"}};
  const Json post = {{"method", "POST"}, {"body", "data"}, {"headers", headers}};
  struct Case {
    std::string path;
    std::string method;
    std::string seen;  // by /end: the method, the body and the headers that came along
  };
  const Case cases[] = {
      {"/303", "POST", "GET  authorization cookie proxy-authorization x-keep"},
      {"/301", "POST", "GET  authorization cookie proxy-authorization x-keep"},
      {"/307", "POST", "POST data authorization cookie proxy-authorization x-keep"},
      {"/308x", "POST", "POST data x-keep"},
      {"/302x", "POST", "GET  x-keep"},
      {"/307p", "POST", "POST data x-keep"},
      // A HEAD stays a HEAD where a POST turns into a GET (its answer has no body to show it).
      {"/301", "HEAD", "HEAD  authorization cookie proxy-authorization x-keep"},
      {"/302", "HEAD", "HEAD  authorization cookie proxy-authorization x-keep"},
      {"/303", "HEAD", "HEAD  authorization cookie proxy-authorization x-keep"},
  };
  for (const auto& c : cases) {
    Json request = post;
    request["method"] = c.method;
    if (c.method == "HEAD") request.erase("body");
    const Json r = get(origin.url(c.path), request);
    std::string seen = r["body"];
    if (c.method == "HEAD") {
      const auto end = origin.requests().back();
      EXPECT_EQ(end.target, "/end") << c.path;
      seen = describe(end);
    }
    EXPECT_EQ(seen, c.seen) << c.method << " " << c.path;
  }
}

TEST_F(Requests, CancelWhileWaitingForHeadersAndWhileReadingTheBody) {
  std::promise<void> readingBody;
  auto bodyRead = readingBody.get_future();
  RoutedHttpServer origin([&](const HttpRequest& req, HttpExchange& r) {
    if (req.target == "/body") {
      // More of the body than the two sockets' buffers hold: the send returns
      // only once the client reads the body, so it is past the headers.
      const std::string part(std::size_t{16} << 20, 'x');
      if (r.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(std::size_t{32} << 20) + "\r\n\r\n") &&
          r.send(part))
        readingBody.set_value();
    }
    r.hang();
  });
  auto one = std::async(std::launch::async, [&] { return get(origin.url("/h"), {{"id", "c1"}}); });
  ASSERT_TRUE(origin.waitForRequests(1, 5s));
  EXPECT_EQ(lib.cancel("c1"), 1);
  EXPECT_EQ(one.get()["error"], "请求已取消");
  EXPECT_EQ(lib.cancel("c1"), 0);

  auto body = std::async(std::launch::async, [&] { return get(origin.url("/body"), {{"id", "c2"}}); });
  ASSERT_EQ(bodyRead.wait_for(10s), std::future_status::ready) << "the client never read the body";
  EXPECT_EQ(lib.cancel("c2"), 1);
  EXPECT_EQ(body.get()["error"], "读取响应失败: context canceled");

  std::vector<std::future<Json>> all;
  for (int i = 0; i < 3; ++i) all.push_back(std::async(std::launch::async, [&, i] {
    return get(origin.url("/h"), {{"id", "all-" + std::to_string(i)}});
  }));
  ASSERT_TRUE(origin.waitForRequests(5, 5s));
  EXPECT_EQ(lib.cancel_all(), 3);
  for (auto& f : all) EXPECT_EQ(f.get()["error"], "请求已取消");
  EXPECT_EQ(lib.cancel_all(), 0);
}

std::promise<std::string>* gAsyncResult = nullptr;
void onAsyncResult(char* text) {
  gAsyncResult->set_value(text);
  CorvelLibrary::testing().free_string(text);
}

TEST_F(Requests, AsynchronousRequestsAnswerThroughTheCallback) {
  RoutedHttpServer origin([](const HttpRequest&, HttpExchange& r) { r.send(RoutedHttpServer::rawResponse(200, "async")); });
  std::promise<std::string> result;
  gAsyncResult = &result;
  lib.request_async(onAsyncResult, lib.seal(corvel::writeJson({{"url", origin.url()}})).c_str());
  auto answer = result.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ((*corvel::parseJson(lib.open(answer.get())))["body"], "async");

  lib.request_async(nullptr, lib.seal(corvel::writeJson({{"url", origin.url("/quiet")}})).c_str());
  EXPECT_TRUE(origin.waitForRequests(2, 10s));
  // The library's thread ends right after the answer; let it, before the process exits.
  std::this_thread::sleep_for(100ms);
}

TEST_F(Requests, CertificatesAreCheckedUnlessSkipVerify) {
  TempDir dir;
  auto r = platform::runBlocking({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                                  "-keyout", (dir / "k.pem").string(), "-out", (dir / "c.pem").string()},
                                 10s);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto nginx = PeerServer::nginx("server { listen 127.0.0.1:{PORT0} ssl; ssl_certificate " + (dir / "c.pem").string() +
                                 "; ssl_certificate_key " + (dir / "k.pem").string() + "; return 200 'self'; }");
  const std::string url = "https://localhost:" + std::to_string(nginx->port()) + "/";
  Json refused = get(url);
  EXPECT_EQ(refused["error"].get<std::string>().rfind("请求失败: SSL certificate problem", 0), 0u) << refused.dump();
  Json skipped = get(url, {{"skipVerify", true}});
  EXPECT_EQ(skipped["body"], "self") << skipped.dump();
}

}  // namespace
}  // namespace qirvo::test
