// The HTTP client's transport through the test build of the native library
// against a loopback stand-in: the library request it makes, answers and
// failures as the client sees them, and the shared client's holder.
#include <gtest/gtest.h>

#include "app/services/http/app_http_client.h"
#include "app/services/http/vuvadar_client_adapter.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/peer_server.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::services {
namespace {

using namespace std::chrono_literals;
using config::test::waitOrThrow;
using standins::HttpReply;
using standins::RoutedHttpServer;

constexpr const char* kVectorSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct LogLines {
  std::vector<QString> lines;
  VuvaDarLogSink sink() {
    return [this](VuvaDarLogLevel, const QString& tag, const QString& message) { lines.push_back(tag + " / " + message); };
  }
};

std::shared_ptr<VuvaDarService> startService(const char* library) {
  setBridgeSecretForTesting(kVectorSecret);
  qputenv(kVuvaDarPathVariable, library);
  auto service = waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {}));
  return std::static_pointer_cast<VuvaDarService>(service);
}

HttpClientError requestError(HttpClient& client, HttpRequestOptions request) {
  try {
    waitOrThrow(client.request(std::move(request)));
  } catch (const HttpClientError& e) {
    return e;
  }
  ADD_FAILURE() << "the request did not fail";
  return HttpClientError(HttpErrorKind::unknown, {});
}

HttpRequestOptions get(const std::string& url) {
  HttpRequestOptions r;
  r.uri = QUrl(QString::fromStdString(url));
  return r;
}

TEST(VuvaDarErrorKinds, AreReadFromTheLibrarysWordsFirstMatchFirst) {
  const struct {
    const char* text;
    HttpErrorKind kind;
  } cases[] = {
      {"请求超时", HttpErrorKind::connectionTimeout},
      {"请求已取消", HttpErrorKind::cancelled},
      {"Connection TIMEOUT while connecting", HttpErrorKind::connectionTimeout},  // time-out wins over connect
      {"operation cancelled", HttpErrorKind::cancelled},
      {"请求失败: Couldn't connect to server", HttpErrorKind::connectionError},
      {"connection refused", HttpErrorKind::connectionError},
      {"连接被重置", HttpErrorKind::connectionError},
      {"context deadline exceeded", HttpErrorKind::unknown},
      {"codec: ciphertext too short (0 bytes)", HttpErrorKind::unknown},
      {"", HttpErrorKind::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyVuvaDarError(QString::fromUtf8(c.text)), c.kind) << c.text;
}

TEST(VuvaDarLibraryRequest, CarriesTheConnectElseTheReceiveTimeOutInWholeSeconds) {
  const struct {
    std::optional<Millis> connect, receive;
    int seconds;
  } cases[] = {
      {30s, 5s, 30}, {std::nullopt, 5s, 5}, {std::nullopt, std::nullopt, 10},
      {1000ms, std::nullopt, 1}, {1999ms, std::nullopt, 1}, {999ms, 30s, 0},  // below a second: the library's own
  };
  for (const auto& c : cases) {
    HttpRequestOptions options = get("http://h/x?a=%20b");
    options.connectTimeout = c.connect;
    options.receiveTimeout = c.receive;
    const auto request = VuvaDarClientAdapter::toLibraryRequest(options, std::nullopt, "qrvo-7");
    EXPECT_EQ(request.timeoutSeconds, c.seconds);
  }
  HttpRequestOptions options = get("http://h/x?a=%20b");
  options.method = "POST";
  options.headers = {{"X-Mixed-Case", "v"}, {"Empty", ""}};
  options.data = Json::parse(R"({"k":1})");  // a map without a stream is sent as JSON
  const auto request = VuvaDarClientAdapter::toLibraryRequest(options, std::nullopt, "qrvo-7");
  EXPECT_EQ(request.toJson(),
            R"({"id":"qrvo-7","method":"POST","url":"http://h/x?a=%20b","headers":{"Empty":"","X-Mixed-Case":"v"},)"
            R"("body":"{\"k\":1}","timeout":10,"skipVerify":false})");
  options.data = Json::parse("[1]");  // anything else without a stream: no body
  EXPECT_FALSE(VuvaDarClientAdapter::toLibraryRequest(options, std::nullopt, "qrvo-8").body);
  EXPECT_EQ(VuvaDarClientAdapter::toLibraryRequest(options, BodyStream{"ab", "\xc3\xbc"}, "qrvo-9").body, "abü");

  const QString first = nextVuvaDarRequestId(), second = nextVuvaDarRequestId();
  ASSERT_TRUE(first.startsWith("qrvo-"));
  EXPECT_EQ(second, "qrvo-" + QString::number(first.mid(5).toULongLong() + 1));
}

class VuvaDarAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    service = startService(CORVEL_TESTING_LIBRARY);
    client = std::make_unique<HttpClient>(HttpBaseOptions{}, std::make_shared<VuvaDarClientAdapter>(service, log.sink()));
  }
  void TearDown() override {
    client.reset();
    service.reset();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }
  LogLines log;
  std::shared_ptr<VuvaDarService> service;
  std::unique_ptr<HttpClient> client;
};

TEST_F(VuvaDarAdapter, AnswersReachTheClientWithLowerCaseHeaderListsAndErrorStatusesFail) {
  RoutedHttpServer origin;
  origin.route("GET", "/ok", [](const standins::HttpRequest& r) {
    HttpReply reply(200, R"({"seen":")" + r.header("x-case") + R"("})", "application/json");
    reply.headers.push_back({"X-Server-Thing", "one"});
    return reply;
  });
  origin.route("GET", "/missing", HttpReply(404, "gone"));

  HttpRequestOptions ok = get(origin.url("/ok"));
  ok.headers = {{"X-Case", "Kept"}};
  const HttpResponse response = waitOrThrow(client->request(ok));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(std::get<Json>(response.data), Json::parse(R"({"seen":"Kept"})"));
  EXPECT_EQ(response.headers.value("content-type"), QStringList{"application/json"});
  EXPECT_EQ(response.headers.value("x-server-thing"), QStringList{"one"});
  ASSERT_FALSE(log.lines.empty());
  EXPECT_TRUE(log.lines.front().startsWith("VUVADAR / GET ")) << log.lines.front().toStdString();

  const HttpClientError missing = requestError(*client, get(origin.url("/missing")));
  EXPECT_EQ(missing.kind(), HttpErrorKind::badResponse);
  ASSERT_TRUE(missing.response());
  EXPECT_EQ(missing.response()->statusCode, 404);
  EXPECT_EQ(std::get<QString>(missing.response()->data), "gone");
}

TEST_F(VuvaDarAdapter, LibraryFailuresBecomeErrorsOfTheirKindWithoutAResponse) {
  const HttpClientError refused =
      requestError(*client, get("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/x"));
  EXPECT_EQ(refused.kind(), HttpErrorKind::connectionError) << refused.message().toStdString();
  EXPECT_FALSE(refused.response());
  EXPECT_FALSE(refused.error().isEmpty());

  RoutedHttpServer origin;
  origin.route("GET", "/slow", [](const standins::HttpRequest&) {
    HttpReply reply(200, "late");
    reply.delay = 2s;
    return reply;
  });
  HttpRequestOptions slow = get(origin.url("/slow"));
  slow.connectTimeout = 1s;  // the library's limit for the whole request
  const HttpClientError late = requestError(*client, slow);
  EXPECT_EQ(late.kind(), HttpErrorKind::connectionTimeout) << late.message().toStdString();

  service->dispose();  // a service that is no longer initialized
  const HttpClientError disposed = requestError(*client, get(origin.url("/slow")));
  EXPECT_EQ(disposed.kind(), HttpErrorKind::unknown);
  EXPECT_TRUE(disposed.message().contains("not initialized"));
}

TEST_F(VuvaDarAdapter, ABodyThatIsNotUtf8SendsNothing) {
  RoutedHttpServer origin;
  origin.route("POST", "/in", HttpReply(200, "ok"));
  HttpRequestOptions post = get(origin.url("/in"));
  post.method = "POST";
  post.data = QByteArray("\xff\xfe");
  EXPECT_EQ(requestError(*client, post).kind(), HttpErrorKind::unknown);
  post.data = QByteArray("text");
  EXPECT_EQ(waitOrThrow(client->request(post)).statusCode, 200);
  EXPECT_EQ(origin.requestCount(), 1u);  // only the second
}

TEST_F(VuvaDarAdapter, AGoneServiceFailsAsUnknown) {
  auto orphan = std::make_shared<VuvaDarClientAdapter>(std::weak_ptr<VuvaDarService>());
  HttpClient alone({}, orphan);
  EXPECT_EQ(requestError(alone, get("http://127.0.0.1:9/")).kind(), HttpErrorKind::unknown);
}

TEST_F(VuvaDarAdapter, TheSharedClientGoesThroughTheLibraryOnceInstalledAndCarriesItsUserAgent) {
  RoutedHttpServer origin;
  origin.route("GET", "/ua", [](const standins::HttpRequest& r) { return HttpReply(200, r.header("user-agent")); });
  AppHttpClient holder(std::make_shared<VuvaDarClientAdapter>(std::weak_ptr<VuvaDarService>()));
  installVuvaDarAdapter(holder, service, log.sink());
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), QStringLiteral("Request / 切换到 VuvaDar 适配器...")),
            log.lines.end());
  EXPECT_EQ(log.lines.back(), "Request / 已切换到 VuvaDar 适配器");

  // With an empty text the caller's header stays; once set, the holder's text wins.
  HttpRequestOptions own = get(origin.url("/ua"));
  own.headers = {{"user-agent", "caller"}};
  EXPECT_EQ(std::get<QString>(waitOrThrow(holder.client().request(own)).data), "caller");
  holder.setUserAgent("QirvoVPN/test-1");
  EXPECT_EQ(std::get<QString>(waitOrThrow(holder.client().request(own)).data), "QirvoVPN/test-1");
  holder.setUserAgent("QirvoVPN/test-2");
  EXPECT_EQ(std::get<QString>(waitOrThrow(holder.client().request(get(origin.url("/ua")))).data), "QirvoVPN/test-2");
}

TEST(VuvaDarStartup, InstallsTheLibrarysAdapterIntoTheProcessClient) {
  auto service = startService(CORVEL_TESTING_LIBRARY);
  EXPECT_TRUE(std::dynamic_pointer_cast<VuvaDarClientAdapter>(appHttpClient().client().adapter()));
  service.reset();
  qunsetenv(kVuvaDarPathVariable);
  setBridgeSecretForTesting(std::nullopt);
}

TEST(VuvaDarDoubleLibrary, AnAnswerThatCannotBeOpenedIsAnUnknownFailure) {
  // The double answers every request with "", which no codec opens.
  auto service = startService(DOUBLE_BRIDGE_ON);
  HttpClient client({}, std::make_shared<VuvaDarClientAdapter>(service));
  const HttpClientError e = requestError(client, get("http://127.0.0.1:9/"));
  EXPECT_EQ(e.kind(), HttpErrorKind::unknown);
  EXPECT_EQ(e.message(), "codec: ciphertext too short (0 bytes)");
  service.reset();
  qunsetenv(kVuvaDarPathVariable);
  setBridgeSecretForTesting(std::nullopt);
}

}  // namespace
}  // namespace qirvo::services
