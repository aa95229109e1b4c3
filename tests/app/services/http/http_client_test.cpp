// The HTTP client over a scripted adapter: option merge, interceptors, status
// validation, JSON decoding, request bodies, failures and the caller's time-out.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/services/http/http_client.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "tests/app/config/wait_task.h"

namespace qirvo::services {
namespace {

using namespace std::chrono_literals;
using config::test::waitOrThrow;

// Answers every request with the reply it is given and keeps what it saw.
class ScriptedAdapter final : public HttpClientAdapter {
 public:
  HttpAdapterResponse reply{200, {}, {}};
  std::function<void()> failWith;                             // throws instead of answering
  std::optional<async::Completer<HttpAdapterResponse>> held;  // answers when settled
  std::vector<HttpRequestOptions> seen;
  std::vector<std::optional<BodyStream>> bodies;

  QCoro::Task<HttpAdapterResponse> fetch(HttpRequestOptions options, std::optional<BodyStream> body,
                                         std::stop_token) override {
    seen.push_back(options);
    bodies.push_back(body);
    if (failWith) failWith();
    if (held) co_return co_await held->future();
    co_return reply;
  }
};

HttpAdapterResponse answer(int status, QByteArray body, QString contentType = {}) {
  HttpAdapterResponse r{status, {}, std::move(body)};
  if (!contentType.isEmpty()) r.headers.insert("content-type", {contentType});
  return r;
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

TEST(HttpClient, MergesClientOptionsUnderTheRequestsAndRunsInterceptorsInOrder) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  HttpClient client({.baseUrl = "https://api.test/v2",
                     .headers = {{"Content-Type", "application/json"}, {"X-Client", "c"}},
                     .connectTimeout = 30s,
                     .receiveTimeout = 30s},
                    adapter);
  std::vector<QString> order;
  client.addInterceptor({.onRequest = [&order](HttpRequestOptions& r) {
    order.push_back("first saw " + r.headers.value("x-client").value_or("none"));
    r.headers.set("X-First", "1");
  }});
  client.addInterceptor({.onRequest = [&order](HttpRequestOptions& r) {
    order.push_back("second saw " + r.headers.value("X-FIRST").value_or("none"));
  }});
  HttpRequestOptions request;
  request.uri = QUrl("/user?id=1");
  request.headers = {{"content-type", "text/plain"}};
  request.receiveTimeout = 5s;
  waitOrThrow(client.request(request));

  ASSERT_EQ(adapter->seen.size(), 1u);
  const HttpRequestOptions& sent = adapter->seen[0];
  EXPECT_EQ(sent.uri.toString(), "https://api.test/v2/user?id=1");
  EXPECT_EQ(sent.connectTimeout, 30s);
  EXPECT_EQ(sent.receiveTimeout, 5s);  // the request's own wins
  EXPECT_FALSE(sent.sendTimeout);
  // The request's header replaces the client's of the same name in any case.
  const QList<std::pair<QString, QString>> headers{{"content-type", "text/plain"}, {"X-Client", "c"}, {"X-First", "1"}};
  EXPECT_EQ(sent.headers.entries(), headers);
  EXPECT_EQ(order, (std::vector<QString>{"first saw c", "second saw 1"}));

  request.uri = QUrl("https://other.test/x");  // an absolute address stays
  waitOrThrow(client.request(request));
  EXPECT_EQ(adapter->seen[1].uri.toString(), "https://other.test/x");
}

TEST(HttpClient, AStatusOutside200To299IsABadResponseCarryingTheDecodedAnswer) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  HttpClient client({}, adapter);
  for (const auto& [status, ok] : {std::pair{199, false}, {200, true}, {204, true}, {299, true}, {300, false},
                                   {401, false}, {404, false}, {500, false}}) {
    SCOPED_TRACE(status);
    adapter->reply = answer(status, R"({"success":false})", "application/json");
    HttpRequestOptions request;
    request.uri = QUrl("http://h/x");
    if (ok) {
      EXPECT_EQ(waitOrThrow(client.request(request)).statusCode, status);
      continue;
    }
    const HttpClientError e = requestError(client, request);
    EXPECT_EQ(e.kind(), HttpErrorKind::badResponse);
    ASSERT_TRUE(e.response());
    EXPECT_EQ(e.response()->statusCode, status);
    EXPECT_EQ(std::get<Json>(e.response()->data), Json::parse(R"({"success":false})"));
    EXPECT_EQ(e.request().uri.toString(), "http://h/x");
  }
}

TEST(HttpClient, DecodesJsonWhenTheAnswerSaysItIsJson) {
  const struct {
    const char* what;
    HttpAdapterResponse reply;
    ResponseType type;
    ResponseData expected;
  } cases[] = {
      {"json with parameters", answer(200, R"({"a":1})", "Application/JSON; charset=utf-8"), ResponseType::json,
       Json::parse(R"({"a":1})")},
      {"a +json type", answer(200, "[1,2]", "application/problem+json"), ResponseType::json, Json::parse("[1,2]")},
      {"text stays text", answer(200, R"({"a":1})", "text/plain"), ResponseType::json, QString(R"({"a":1})")},
      {"no content type", answer(200, R"({"a":1})"), ResponseType::json, QString(R"({"a":1})")},
      {"an empty json body is none", answer(200, "  ", "application/json"), ResponseType::json, std::monostate{}},
      {"broken json stays text", answer(200, "{oops", "application/json"), ResponseType::json, QString("{oops")},
      {"plain asked", answer(200, "[1]", "application/json"), ResponseType::plain, QString("[1]")},
      {"bytes asked", answer(200, "\xff\x01", "application/json"), ResponseType::bytes, QByteArray("\xff\x01")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto adapter = std::make_shared<ScriptedAdapter>();
    adapter->reply = c.reply;
    HttpClient client({.responseType = c.type}, adapter);
    HttpRequestOptions request;
    request.uri = QUrl("http://h/");
    EXPECT_EQ(waitOrThrow(client.request(request)).data, c.expected);
  }
}

TEST(HttpClient, RequestDataBecomesTheBodyStream) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  HttpClient client({}, adapter);
  const struct {
    RequestData data;
    std::optional<BodyStream> body;
  } cases[] = {
      {std::monostate{}, std::nullopt},
      {Json::parse(R"({"b":1,"a":"é"})"), BodyStream{QByteArray(R"({"b":1,"a":"é"})")}},
      {Json::parse("[1,2]"), BodyStream{QByteArray("[1,2]")}},
      {QString("ü"), BodyStream{QByteArray("\xc3\xbc")}},
      {QByteArray("\xff"), BodyStream{QByteArray("\xff")}},
  };
  for (const auto& c : cases) {
    HttpRequestOptions request;
    request.method = "POST";
    request.uri = QUrl("http://h/");
    request.data = c.data;
    waitOrThrow(client.request(request));
    EXPECT_EQ(adapter->bodies.back(), c.body);
  }
}

TEST(HttpClient, FailuresOfTheAdapterAndOfInterceptorsAreTheClientsErrors) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  HttpClient client({}, adapter);
  HttpRequestOptions request;
  request.uri = QUrl("http://h/");

  adapter->failWith = [] { throw HttpClientError(HttpErrorKind::connectionError, "refused", "refused"); };
  HttpClientError e = requestError(client, request);
  EXPECT_EQ(e.kind(), HttpErrorKind::connectionError);
  EXPECT_EQ(e.request().uri.toString(), "http://h/");
  EXPECT_FALSE(e.response());

  adapter->failWith = [] { throw std::runtime_error("boom"); };
  e = requestError(client, request);
  EXPECT_EQ(e.kind(), HttpErrorKind::unknown);
  EXPECT_EQ(e.message(), "boom");
  EXPECT_STREQ(e.what(), "HttpClientError [unknown]: boom");

  adapter->failWith = nullptr;
  client.addInterceptor({.onRequest = [](HttpRequestOptions&) { throw std::runtime_error("no"); }});
  const size_t before = adapter->seen.size();
  EXPECT_EQ(requestError(client, request).kind(), HttpErrorKind::unknown);
  EXPECT_EQ(adapter->seen.size(), before);  // nothing sent
}

TEST(HttpClient, TheCallersTimeOutAndCancellationStopTheWaitAndDropTheLateAnswer) {
  auto time = std::make_shared<async::FakeTime>();
  auto adapter = std::make_shared<ScriptedAdapter>();
  HttpClient client({}, adapter, time);
  HttpRequestOptions request;
  request.uri = QUrl("http://h/");
  request.callerTimeout = 2s;

  adapter->held.emplace();
  auto pending = client.request(request);
  time->advance(1999ms);
  EXPECT_FALSE(pending.isReady());
  time->advance(1ms);
  try {
    waitOrThrow(std::move(pending));
    ADD_FAILURE() << "no time-out";
  } catch (const HttpClientError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::receiveTimeout);
  }
  adapter->held->complete(answer(200, "late"));  // nobody waits for it any more
  time->flush();

  std::stop_source cancel;
  request.callerTimeout.reset();
  request.cancel = cancel.get_token();
  adapter->held.emplace();
  auto cancelled = client.request(request);
  cancel.request_stop();
  try {
    waitOrThrow(std::move(cancelled));
    ADD_FAILURE() << "not cancelled";
  } catch (const HttpClientError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::cancelled);
  }

  adapter->held.emplace();
  request.cancel = {};
  request.callerTimeout = 2s;
  auto answered = client.request(request);
  adapter->held->complete(answer(200, "in time"));
  EXPECT_EQ(std::get<QString>(waitOrThrow(std::move(answered)).data), "in time");
  EXPECT_EQ(time->pendingTimerCount(), 0u);
}

}  // namespace
}  // namespace qirvo::services
