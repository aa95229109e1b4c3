// The platform transport against a loopback stand-in: what is sent, what comes
// back, failures by kind, and its time-outs on fake time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>

#include "app/services/http/qt_network_adapter.h"
#include "app/state/async/fake_time.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/peer_server.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::services {
namespace {

using namespace std::chrono_literals;
using config::test::waitOrThrow;
using standins::HttpExchange;
using standins::HttpReply;
using standins::RoutedHttpServer;

HttpRequestOptions at(const std::string& url, QString method = "GET") {
  HttpRequestOptions r;
  r.method = std::move(method);
  r.uri = QUrl(QString::fromStdString(url));
  return r;
}

HttpClientError requestError(QCoro::Task<HttpResponse> task) {
  try {
    waitOrThrow(std::move(task));
  } catch (const HttpClientError& e) {
    return e;
  }
  ADD_FAILURE() << "the request did not fail";
  return HttpClientError(HttpErrorKind::unknown, {});
}

// Runs the event loop until the condition holds (the server's threads fill it in).
void pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < 10000) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(done());
}

TEST(QtNetworkAdapter, SendsTheRequestAndReturnsEveryStatusWithItsHeaders) {
  RoutedHttpServer origin;
  origin.route("PUT", "/echo", [](const standins::HttpRequest& r) {
    HttpReply reply(201, r.body + "|" + r.header("x-token"), "application/json");
    reply.headers.push_back({"X-Extra", "e"});
    return reply;
  });
  origin.route("GET", "/missing", HttpReply(404, R"({"msg":"no"})", "application/json"));
  HttpClient client({}, std::make_shared<QtNetworkAdapter>());

  HttpRequestOptions put = at(origin.url("/echo"), "PUT");
  put.headers = {{"X-Token", "t"}};
  put.data = QString("body");
  put.responseType = ResponseType::plain;
  const HttpResponse response = waitOrThrow(client.request(put));
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(std::get<QString>(response.data), "body|t");
  EXPECT_EQ(response.headers.value("x-extra"), QStringList{"e"});
  EXPECT_EQ(response.header("content-type"), "application/json");

  const HttpClientError missing = requestError(client.request(at(origin.url("/missing"))));
  EXPECT_EQ(missing.kind(), HttpErrorKind::badResponse);
  ASSERT_TRUE(missing.response());
  EXPECT_EQ(missing.response()->statusCode, 404);
  EXPECT_EQ(std::get<Json>(missing.response()->data), Json::parse(R"({"msg":"no"})"));
}

TEST(QtNetworkAdapter, AClosedPortIsAConnectionError) {
  HttpClient client({}, std::make_shared<QtNetworkAdapter>());
  const auto url = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/";
  EXPECT_EQ(requestError(client.request(at(url))).kind(), HttpErrorKind::connectionError);
}

TEST(QtNetworkAdapter, TheConnectTimeOutRunsUntilTheHeadersTheReceiveTimeOutBetweenReads) {
  auto time = std::make_shared<async::FakeTime>();
  RoutedHttpServer origin;
  origin.routeRaw("GET", "/silent", [](const standins::HttpRequest&, HttpExchange& ex) { ex.hang(); });
  std::atomic<bool> headersSent{false};
  origin.routeRaw("GET", "/stalls", [&headersSent](const standins::HttpRequest&, HttpExchange& ex) {
    ex.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    headersSent = true;
    ex.hang();
  });
  HttpClient client({.connectTimeout = 3s, .receiveTimeout = 5s}, std::make_shared<QtNetworkAdapter>(time));

  auto silent = client.request(at(origin.url("/silent")));
  pumpUntil([&] { return origin.requestCount() == 1; });
  time->advance(2999ms);
  EXPECT_FALSE(silent.isReady());
  time->advance(1ms);
  EXPECT_EQ(requestError(std::move(silent)).kind(), HttpErrorKind::connectionTimeout);

  auto stalls = client.request(at(origin.url("/stalls")));
  pumpUntil([&] { return headersSent.load(); });
  // The headers are in once the receive timer runs.
  pumpUntil([&] { return time->pendingTimerCount() == 1 && time->nextDueIn() == 5s; });
  time->advance(4999ms);
  EXPECT_FALSE(stalls.isReady());
  time->advance(1ms);
  EXPECT_EQ(requestError(std::move(stalls)).kind(), HttpErrorKind::receiveTimeout);
}

TEST(QtNetworkAdapter, ACancelledRequestIsAbortedAndFailsAsCancelled) {
  RoutedHttpServer origin;
  origin.routeRaw("GET", "/silent", [](const standins::HttpRequest&, HttpExchange& ex) { ex.hang(); });
  HttpClient client({}, std::make_shared<QtNetworkAdapter>());
  std::stop_source stop;
  HttpRequestOptions request = at(origin.url("/silent"));
  request.cancel = stop.get_token();
  auto pending = client.request(request);
  pumpUntil([&] { return origin.requestCount() == 1; });
  stop.request_stop();
  EXPECT_EQ(requestError(std::move(pending)).kind(), HttpErrorKind::cancelled);
}

}  // namespace
}  // namespace qirvo::services
