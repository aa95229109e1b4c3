// The HTTP client's transport through the test build of the native library
// against a loopback stand-in: the library request it makes, answers and
// failures as the client sees them, and the shared client's holder.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>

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

TEST(VuvaDarLibraryRequest, CarriesConnectPlusReceiveCappedByTheCallerRoundedUpNeverZero) {
  const struct {
    std::optional<Millis> connect, receive, caller;
    int seconds;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 10},  // none: the library's own, said outright
      {0ms, std::nullopt, std::nullopt, 10},           // zero is no limit, as the platform transport reads it
      {0ms, 0ms, 0ms, 10},
      {1ms, std::nullopt, std::nullopt, 1},
      {300ms, std::nullopt, std::nullopt, 1},
      {std::nullopt, 300ms, std::nullopt, 1},
      {999ms, std::nullopt, std::nullopt, 1},
      {1000ms, std::nullopt, std::nullopt, 1},
      {1001ms, std::nullopt, std::nullopt, 2},
      {std::nullopt, 5s, std::nullopt, 5},
      {30s, 5s, std::nullopt, 35},
      {999ms, 30s, std::nullopt, 31},
      {500ms, 500ms, std::nullopt, 1},  // the sum exactly one second
      {500ms, 501ms, std::nullopt, 2},  // just past it
      {8s, 8s, std::nullopt, 16},
      {30s, 30s, 300ms, 1},                    // the caller gives up first
      {std::nullopt, std::nullopt, 2500ms, 3},  // also below the library's own
      {1s, 1s, 5s, 2},                         // a longer wait changes nothing
      {1s, 1s, 0ms, 2},
  };
  for (const auto& c : cases) {
    HttpRequestOptions options = get("http://h/x?a=%20b");
    options.connectTimeout = c.connect;
    options.receiveTimeout = c.receive;
    options.callerTimeout = c.caller;
    const auto request = VuvaDarClientAdapter::toLibraryRequest(options, std::nullopt, "qrvo-7");
    EXPECT_EQ(request.timeoutSeconds, c.seconds)
        << (c.connect ? c.connect->count() : -1) << " + " << (c.receive ? c.receive->count() : -1) << " ms, caller "
        << (c.caller ? c.caller->count() : -1);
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

// One request left running on its own: how it ended, once it has.
struct Running {
  std::stop_source stop;
  std::optional<int> status;           // answered
  std::optional<HttpErrorKind> ended;  // failed
  bool done = false;
};

QCoro::Task<> runFetch(std::shared_ptr<VuvaDarClientAdapter> adapter, HttpRequestOptions options,
                       std::shared_ptr<Running> running) {
  try {
    running->status = (co_await adapter->fetch(std::move(options), std::nullopt, running->stop.get_token())).statusCode;
  } catch (const HttpClientError& e) {
    running->ended = e.kind();
  }
  running->done = true;
}

QCoro::Task<> runRequest(HttpClient& client, HttpRequestOptions options, std::shared_ptr<Running> running) {
  try {
    running->status = (co_await client.request(std::move(options))).statusCode;
  } catch (const HttpClientError& e) {
    running->ended = e.kind();
  }
  running->done = true;
}

// A request the origin never answers, whose own limit is far beyond any wait of
// these tests: only a cancel ends it.
HttpRequestOptions neverAnswered(const RoutedHttpServer& origin) {
  HttpRequestOptions r = get(origin.url("/never"));
  r.connectTimeout = 1h;
  return r;
}

constexpr int kWaitMs = 20000;  // only a failing run waits this long

class VuvaDarAdapterCancel : public VuvaDarAdapter {
 protected:
  void SetUp() override {
    VuvaDarAdapter::SetUp();
    HttpReply never(200, "");
    never.hang = true;
    origin.route("GET", "/never", never);
    origin.route("GET", "/ok", HttpReply(200, "ok"));
    adapter = std::make_shared<VuvaDarClientAdapter>(service, log.sink());
  }
  void TearDown() override {
    // Whatever a failing run left in the library ends before the service goes.
    service->dispose();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(running.begin(), running.end(), [](auto& r) { return r->done; }); }, kWaitMs))
        << "a request outlived the service";
    VuvaDarAdapter::TearDown();
  }
  std::shared_ptr<Running> start(HttpRequestOptions options, bool stopped = false) {
    running.push_back(std::make_shared<Running>());
    if (stopped) running.back()->stop.request_stop();
    tasks.push_back(runFetch(adapter, std::move(options), running.back()));
    return running.back();
  }
  // A request through the client, answered before its own limit could end the
  // requests that hold the workers.
  bool answersWhileTheOthersWouldStillRun() {
    HttpRequestOptions ok = get(origin.url("/ok"));
    ok.connectTimeout = 1h;
    running.push_back(std::make_shared<Running>());
    auto answer = running.back();
    tasks.push_back(runRequest(*client, std::move(ok), answer));
    return QTest::qWaitFor([&] { return answer->done; }, kWaitMs) && answer->status == 200;
  }
  bool allDone(const std::vector<std::shared_ptr<Running>>& some) {
    return QTest::qWaitFor([&] { return std::all_of(some.begin(), some.end(), [](auto& r) { return r->done; }); },
                           kWaitMs);
  }
  RoutedHttpServer origin;
  std::shared_ptr<VuvaDarClientAdapter> adapter;
  std::vector<std::shared_ptr<Running>> running;
  std::vector<QCoro::Task<>> tasks;
};

TEST_F(VuvaDarAdapterCancel, StoppingRequestsThatHoldEveryWorkerFreesThem) {
  std::vector<std::shared_ptr<Running>> held;
  for (int i = 0; i < VuvaDarService::kDefaultWorkerCount; ++i) held.push_back(start(neverAnswered(origin)));
  // Every worker of the service waits in the library on one of them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return origin.requestCount() == held.size(); }, kWaitMs)) << origin.requestCount();
  for (auto& r : held) r->stop.request_stop();
  EXPECT_TRUE(answersWhileTheOthersWouldStillRun());
  ASSERT_TRUE(allDone(held));
  for (auto& r : held) EXPECT_EQ(r->ended, HttpErrorKind::cancelled);
}

TEST_F(VuvaDarAdapterCancel, ARequestStoppedWhileItWaitedForAWorkerEndsWhenItGetsOne) {
  service->setWorkerCount(1);
  auto first = start(neverAnswered(origin));
  ASSERT_TRUE(QTest::qWaitFor([&] { return origin.requestCount() == 1; }, kWaitMs));
  auto queued = start(neverAnswered(origin));  // the library does not know it yet
  queued->stop.request_stop();
  first->stop.request_stop();
  ASSERT_TRUE(allDone({first, queued}));
  EXPECT_EQ(first->ended, HttpErrorKind::cancelled);
  EXPECT_EQ(queued->ended, HttpErrorKind::cancelled);
  EXPECT_TRUE(answersWhileTheOthersWouldStillRun());

  // Stopped before it is sent: nothing reaches the origin.
  const size_t seen = origin.requestCount();
  auto early = start(neverAnswered(origin), /*stopped=*/true);
  ASSERT_TRUE(allDone({early}));
  EXPECT_EQ(early->ended, HttpErrorKind::cancelled);
  EXPECT_EQ(origin.requestCount(), seen);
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
