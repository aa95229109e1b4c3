// Requests and downloads through the test build of the library against a
// loopback stand-in: the records on the wire, the proxy choice, time limits and
// dispose while a request hangs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "app/services/vuvadar/vuvadar_service.h"
#include "app/state/provider/state_error.h"
#include "tests/app/config/wait_task.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;
using standins::HttpExchange;
using standins::RoutedHttpServer;

constexpr const char* kVectorSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(VuvaDarRecords, WriteTheirMembersInOrderAndReadMissingStatusAsFailure) {
  VuvaDarHttpRequest full{"qrvo-1", "POST", "http://h/x", "http://127.0.0.1:9", {{"a", "1"}}, "{}", 30};
  EXPECT_EQ(full.toJson(),
            R"({"id":"qrvo-1","method":"POST","url":"http://h/x","proxyUrl":"http://127.0.0.1:9",)"
            R"("headers":{"a":"1"},"body":"{}","timeout":30,"skipVerify":false})");
  VuvaDarHttpRequest bare;
  bare.url = "http://h/";
  EXPECT_EQ(bare.toJson(), R"({"method":"GET","url":"http://h/","headers":{},"skipVerify":false})");
  FileDownloadRequest download{"http://h/f", "/tmp/f", std::nullopt, std::nullopt};
  EXPECT_EQ(download.toJson(), R"({"url":"http://h/f","outPath":"/tmp/f","headers":{"accept":"*/*"},"skipVerify":false})");
  download.timeoutSeconds = 300;
  EXPECT_EQ(download.toJson(),
            R"({"url":"http://h/f","outPath":"/tmp/f","headers":{"accept":"*/*"},"timeout":300,"skipVerify":false})");

  EXPECT_EQ(VuvaDarHttpResponse::fromJson(CORVEL_REQUEST_CODEC_FAILURE).statusCode, -1);
  EXPECT_EQ(FileDownloadResponse::fromJson("{}").bytesWritten, 0);
  for (const char* bad : {R"({"statusCode":"200"})", R"({"headers":{"a":1}})", R"({"id":3})", "[]"})
    EXPECT_THROW(VuvaDarHttpResponse::fromJson(bad), std::runtime_error) << bad;
}

class VuvaDarRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    setBridgeSecretForTesting(kVectorSecret);
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    service = waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {}));
  }
  void TearDown() override {
    service.reset();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }
  VuvaDarService& vuvadar() { return static_cast<VuvaDarService&>(*service); }
  std::shared_ptr<shell::VuvaDarService> service;
};

TEST_F(VuvaDarRequests, TheProxyAnswerBecomesTheRequestsProxyUrl) {
  const struct {
    QString answer;
    std::optional<QString> proxy;
  } cases[] = {
      {" proxy 127.0.0.1:7891 ", "http://127.0.0.1:7891"},
      {"PROXY localhost:7890", "http://127.0.0.1:7890"},
      {"http://LOCALHOST:7890", "http://127.0.0.1:7890"},
      {"DIRECT", std::nullopt},
      {"direct", std::nullopt},
      {"", std::nullopt},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
  };
  EXPECT_EQ(vuvadar().resolveProxyUrl(QUrl("http://h/")), std::nullopt);
  for (const auto& c : cases) {
    vuvadar().setProxyResolver([&c](const QUrl&) { return c.answer; });
    EXPECT_EQ(vuvadar().resolveProxyUrl(QUrl("http://h/")), c.proxy) << c.answer.toStdString();
  }
}

TEST(VuvaDarProxyRule, LoopbackAndAStoppedCoreGoDirectElseThePort) {
  std::vector<QString> lines;
  const VuvaDarLogSink log = [&lines](VuvaDarLogLevel, const QString& tag, const QString& message) {
    lines.push_back(tag + " / " + message);
  };
  const struct {
    const char* uri;
    bool started;
    int port;
    const char* answer;
  } cases[] = {
      {"http://127.0.0.1:9090/x", true, 7890, "DIRECT"},
      {"https://api.example.test/", false, 7890, "DIRECT"},
      {"https://api.example.test/", true, 0, "DIRECT"},
      {"https://api.example.test/", true, 1, "PROXY localhost:1"},
      {"https://api.example.test/", true, 7891, "PROXY localhost:7891"},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseProxy(QUrl(c.uri), c.started, c.port, log), c.answer) << c.uri;
  ASSERT_EQ(lines.size(), 4u);  // loopback targets are not logged
  EXPECT_TRUE(lines[0].endsWith(" proxy:DIRECT reason: not started"));
  EXPECT_TRUE(lines[1].endsWith(" proxy:DIRECT reason: port 0"));
  EXPECT_TRUE(lines[3].startsWith("ProxyResolver / find ") && lines[3].endsWith(" proxy:7891"));
}

TEST_F(VuvaDarRequests, ARequestReachesTheStandInAndAnExplicitProxyIsKept) {
  RoutedHttpServer origin;
  origin.route("POST", "/echo", [](const standins::HttpRequest& r) { return standins::HttpReply(201, r.body); });
  // An explicit proxy is never replaced; the resolver's would go nowhere.
  vuvadar().setProxyResolver([](const QUrl&) { return QString("PROXY 127.0.0.1:1"); });
  VuvaDarHttpRequest request;
  request.method = "POST";
  request.url = QString::fromStdString(origin.url("/echo"));
  request.body = "payload";
  request.proxyUrl = "";  // present and empty: no proxy
  const auto response = waitOrThrow(vuvadar().requestAsync(request));
  EXPECT_EQ(response.statusCode, 201) << response.error.value_or("").toStdString();
  EXPECT_EQ(response.body, "payload");

  request.proxyUrl.reset();
  const auto proxied = waitOrThrow(vuvadar().requestAsync(request));
  EXPECT_EQ(proxied.statusCode, -1);
  EXPECT_TRUE(proxied.error);
}

TEST_F(VuvaDarRequests, ADownloadStopsAtItsOwnTimeLimit) {
  RoutedHttpServer origin;
  // Two seconds for the whole body.
  origin.routeRaw("GET", "/slow", [](const standins::HttpRequest&, HttpExchange& ex) {
    ex.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nab");
    ex.pause(std::chrono::seconds(2));
    ex.send("cd");
  });
  QTemporaryDir dir;
  for (const auto& [limit, ok] : {std::pair{1, false}, std::pair{3, true}}) {
    FileDownloadRequest request{QString::fromStdString(origin.url("/slow")), dir.filePath("f"), std::nullopt, limit};
    const auto response = waitOrThrow(vuvadar().downloadToFile(request));
    EXPECT_EQ(response.statusCode == 200 && !response.error, ok) << limit << " " << response.error.value_or("").toStdString();
    if (ok) {
      EXPECT_EQ(response.bytesWritten, 4);
    }
  }
}

TEST_F(VuvaDarRequests, DisposeEndsAHangingRequestAndLaterCallsFail) {
  RoutedHttpServer origin;
  origin.routeRaw("GET", "/hang", [](const standins::HttpRequest&, HttpExchange& ex) { ex.hang(); });
  VuvaDarHttpRequest request;
  request.url = QString::fromStdString(origin.url("/hang"));
  request.timeoutSeconds = 60;
  auto pending = vuvadar().requestAsync(request);
  ASSERT_TRUE(origin.waitForRequests(1, std::chrono::seconds(5)));
  QElapsedTimer timer;
  timer.start();
  service->dispose();
  const auto response = waitOrThrow(std::move(pending));
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(response.statusCode, -1);
  EXPECT_THROW(waitOrThrow(vuvadar().requestAsync(request)), state::StateError);
}

}  // namespace
}  // namespace qirvo::services
