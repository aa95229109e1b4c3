// The routed server that tests and stand-ins share: which route serves a
// request, what it records, connections kept and closed, and delays that end
// with the server.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/tools/standins/http/raw_exchange.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::standins {
namespace {

using namespace std::chrono_literals;

using test::bodyOf;
using test::rawExchange;

// Routes are tried in the order they were added: GET /a stops at the first, and POST /a falls
// through to the "*" route.
TEST(RoutedHttpServer, TheFirstMatchingRouteServes) {
  RoutedHttpServer server;
  server.route("GET", "/a", HttpReply{200, "get a"});
  server.route("*", "/a", HttpReply{200, "any a"});
  // The star stands for whatever follows "/api/", even nothing, but the slash itself is required.
  // So "/api/" matches and "/api" doesn't.
  server.route("GET", "/api/*", [](const HttpRequest& r) { return HttpReply{200, "api " + r.path}; });
  // Each name in braces takes exactly one segment that is not empty, which is why
  // "/users//keys/k1" and a path with "/more" at the end find no route.
  server.route("GET", "/users/{id}/keys/{key}", [](const HttpRequest& r) {
    return HttpReply{200, r.pathParams.at("id") + "/" + r.pathParams.at("key")};
  });
  struct Case {
    std::string request;  // request line
    std::string want;     // status line, then the body after " | "
  } cases[] = {
      {"GET /a", "HTTP/1.1 200 OK | get a"},
      {"POST /a", "HTTP/1.1 200 OK | any a"},
      {"GET /a/", "HTTP/1.1 404 Not Found | not found"},
      {"GET /ab", "HTTP/1.1 404 Not Found | not found"},
      {"GET /api/", "HTTP/1.1 200 OK | api /api/"},
      {"GET /api/v1/x?q=1", "HTTP/1.1 200 OK | api /api/v1/x"},
      {"GET /api", "HTTP/1.1 404 Not Found | not found"},
      {"POST /api/v1", "HTTP/1.1 404 Not Found | not found"},
      {"GET /users/7/keys/k1", "HTTP/1.1 200 OK | 7/k1"},
      {"GET /users//keys/k1", "HTTP/1.1 404 Not Found | not found"},
      {"GET /users/7/keys/k1/more", "HTTP/1.1 404 Not Found | not found"},
  };
  for (const auto& c : cases) {
    const std::string got = rawExchange(server.port(), c.request + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(got.substr(0, got.find("\r\n")) + " | " + bodyOf(got), c.want) << c.request;
  }
}

TEST(RoutedHttpServer, RecordsWhatItReadAndKeepsConnectionsUntilAskedToClose) {
  RoutedHttpServer server;
  server.route("*", "/*", [](const HttpRequest& r) { return HttpReply{200, r.method + ":" + r.body}; });
  // Four requests go out in one write on one connection. The second has its body in chunks, "de"
  // and "f", which must be recorded as "def". The third asks to close, so the fourth is neither
  // answered nor recorded.
  const std::string got = rawExchange(server.port(),
                                   "POST /one?a=1&b=%20x+y HTTP/1.1\r\nX-Twice: 1\r\nx-twice: 2\r\nContent-Length: 3\r\n\r\nabc"
                                   "PUT /two HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n1\r\nf\r\n0\r\n\r\n"
                                   "GET /three HTTP/1.1\r\nConnection: close\r\n\r\n"
                                   "GET /never HTTP/1.1\r\n\r\n");
  EXPECT_NE(got.find("POST:abc"), std::string::npos);
  EXPECT_NE(got.find("PUT:def"), std::string::npos);
  EXPECT_NE(got.find("Connection: close\r\n\r\nGET:"), std::string::npos) << got;
  EXPECT_EQ(server.connectionCount(), 1u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/one?a=1&b=%20x+y");
  EXPECT_EQ(requests[0].path, "/one");
  // The parameter is decoded, with both %20 and + turned into spaces, while the target above keeps
  // the bytes as sent.
  EXPECT_EQ(requests[0].param("b"), " x y");
  // Header names match without regard to case, and repeated ones are joined with a comma in the
  // order they came.
  EXPECT_EQ(requests[0].header("x-twice"), "1,2");
  EXPECT_EQ(requests[1].body, "def");
  EXPECT_EQ(bodyOf(rawExchange(server.port(), "GET /old HTTP/1.0\r\n\r\nGET /next HTTP/1.0\r\n\r\n")), "GET:");
  EXPECT_EQ(server.requestCount(), 4u);  // HTTP/1.0: one request per connection
}

TEST(RoutedHttpServer, RawRoutesWriteTheirOwnBytesAndDelaysEndWithTheServer) {
  // Held by pointer so that the test can destroy the server while a request is still waiting.
  auto server = std::make_unique<RoutedHttpServer>();
  server->routeRaw("GET", "/raw", [](const HttpRequest&, HttpExchange& r) { r.send("HTTP/1.1 200 OK\r\n\r\nraw"); });
  HttpReply slow{200, "late"};
  slow.delay = 60s;
  server->route("GET", "/slow", slow);
  EXPECT_EQ(rawExchange(server->port(), "GET /raw HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\nraw");
  std::thread client([port = server->port()] { rawExchange(port, "GET /slow HTTP/1.1\r\n\r\n"); });
  // The raw request was the first and the slow one is the second. Waiting for both makes sure that
  // the delay is under way when the server goes.
  ASSERT_TRUE(server->waitForRequests(2, 5s));
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  // Far below the 60 s delay, so it holds only if destruction breaks the wait off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  client.join();
}

}  // namespace
}  // namespace qirvo::standins
