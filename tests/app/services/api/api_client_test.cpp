// The backend API client through the test build of the native library against
// a loopback stand-in: envelopes, local failure codes, the token-invalid hook,
// headers and what its log lines show.
#include <gtest/gtest.h>

#include "app/account/session/api_reply_log.h"
#include "app/services/api/api_client.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/records/open_json.h"
#include "app/state/records/record.h"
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

struct User {
  std::string name;
  QIRVO_RECORD(User, name)
  static User read(const Json& data) { return User::fromJson(data); }
};

HttpReply json(int status, std::string body) { return HttpReply(status, std::move(body), "application/json"); }

class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setBridgeSecretForTesting(kVectorSecret);
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    service = std::static_pointer_cast<VuvaDarService>(
        waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {})));
    api = std::make_unique<ApiClient>(service, "QirvoVPN/0.17.5", [this](VuvaDarLogLevel level, auto& tag, auto& msg) {
      if (tag == "API") lines.push_back(QString(level == VuvaDarLogLevel::error ? "E " : level == VuvaDarLogLevel::warning ? "W " : "I ") + msg);
    });
    wasSealing = shell::sensitiveEncryptEnabled();
    shell::setSensitiveEncryptEnabled(false);
  }
  void TearDown() override {
    shell::setSensitiveEncryptEnabled(wasSealing);
    api.reset();
    service.reset();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }
  QString url(const std::string& path) const { return QString::fromStdString(origin.url(path)); }
  ApiResponse<User> call(const QString& method, const std::string& path, std::optional<Json> data = std::nullopt,
                         ApiClient::Reader<User> reader = User::read, ApiClient::RequestOptions options = {}) {
    return waitOrThrow(api->request<User>(method, url(path), std::move(data), std::move(reader), std::move(options)));
  }
  bool logged(const QString& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  RoutedHttpServer origin;
  std::shared_ptr<VuvaDarService> service;
  std::unique_ptr<ApiClient> api;
  std::vector<QString> lines;
  bool wasSealing = false;
};

ApiResponse<User> envelope(bool success, std::string code, std::string msg, std::optional<User> data = std::nullopt) {
  ApiResponse<User> r;
  r.success = success;
  r.code = std::move(code);
  r.msg = std::move(msg);
  r.data = std::move(data);
  return r;
}

TEST_F(ApiClientTest, AnswersBecomeEnvelopesOrTheLocalCodes) {
  origin.route("GET", "/user", json(200, R"({"success":true,"code":"OK","msg":"m","data":{"name":"ann"}})"));
  origin.route("GET", "/list", json(200, "[1,2]"));
  origin.route("GET", "/refused", json(200, R"({"success":false,"code":"PLAN_EXPIRED"})"));
  origin.route("GET", "/bad-data", json(200, R"({"success":true,"data":{"name":3}})"));
  origin.route("GET", "/list-data", json(200, R"({"success":true,"data":[1]})"));
  origin.route("GET", "/typed", json(200, R"({"success":"yes"})"));
  origin.route("GET", "/text", HttpReply(200, R"({"success":true})", "text/plain"));
  origin.route("GET", "/boom", json(500, R"({"success":false,"code":"E500","msg":"down","data":{"name":"x"}})"));
  origin.route("GET", "/error-list", json(500, R"({"success":false,"code":"E","data":[1]})"));
  origin.route("GET", "/empty404", HttpReply(404, ""));
  // A null member says as much as an absent one: no verdict, no code, no message, no payload.
  origin.route("GET", "/nulls", json(200, R"({"success":true,"code":null,"msg":null,"data":null})"));
  origin.route("GET", "/null-verdict", json(200, R"({"success":null,"code":"C","msg":"m","data":{"name":"ann"}})"));
  origin.route("GET", "/null-error", json(500, R"({"success":false,"code":null,"msg":null})"));
  const struct {
    const char* path;
    ApiResponse<User> expected;
  } cases[] = {
      {"/user", envelope(true, "OK", "m", User{"ann"})},
      {"/list", envelope(false, "PARSE_ERROR", "响应解析失败")},
      {"/refused", envelope(false, "PLAN_EXPIRED", "")},  // the caller decides
      {"/bad-data", envelope(false, "PARSE_ERROR", "响应解析失败")},
      {"/list-data", envelope(false, "PARSE_ERROR", "响应解析失败")},
      {"/typed", envelope(false, "PARSE_ERROR", "响应解析失败")},
      {"/text", envelope(false, "PARSE_ERROR", "响应解析失败")},  // not said to be JSON: not decoded
      {"/boom", envelope(false, "E500", "down")},                  // no reader on errors
      {"/error-list", envelope(false, "E", "")},
      {"/empty404", envelope(false, "NETWORK_ERROR", "请求失败，请稍后重试")},
      {"/nulls", envelope(true, "", "")},
      {"/null-verdict", envelope(false, "C", "m", User{"ann"})},
      {"/null-error", envelope(false, "", "")},  // the backend's envelope, not a local code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(call("GET", c.path), c.expected);
  }
  EXPECT_TRUE(logged("W 解析响应失败: success is not a bool"));
  EXPECT_EQ(call("GET", "/user", std::nullopt, nullptr), envelope(true, "OK", "m"));  // no reader, no data
}

TEST_F(ApiClientTest, Http401RunsTheTokenInvalidHookWhenAskedTo) {
  origin.route("GET", "/envelope", json(401, R"({"success":false,"code":"AUTH","msg":"expired"})"));
  origin.route("GET", "/plain", HttpReply(401, "Unauthorized"));
  int calls = 0;
  api->setOnTokenInvalid([&calls]() -> QCoro::Task<void> {
    ++calls;
    co_return;
  });
  EXPECT_EQ(call("GET", "/envelope"), envelope(false, "AUTH", "expired"));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(logged("I Token 无效，触发 onTokenInvalid 回调"));
  EXPECT_EQ(call("GET", "/plain"), envelope(false, "TOKEN_INVALID", "Token 无效或已过期"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(call("GET", "/plain", std::nullopt, User::read, {.notifyTokenInvalid = false}),
            envelope(false, "TOKEN_INVALID", "Token 无效或已过期"));
  EXPECT_EQ(calls, 2);

  api->setOnTokenInvalid([]() -> QCoro::Task<void> {
    throw std::runtime_error("logout failed");
    co_return;
  });
  EXPECT_THROW(call("GET", "/plain"), std::runtime_error);
}

TEST_F(ApiClientTest, TransportFailuresGiveNetworkErrorsByKindAndOtherFailuresUnknown) {
  const auto closed = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/x";
  const auto refused = waitOrThrow(api->request<User>("GET", QString::fromStdString(closed), std::nullopt, User::read));
  EXPECT_EQ(refused, envelope(false, "NETWORK_ERROR", "网络连接失败，请检查网络设置"));

  origin.route("GET", "/slow", [](const standins::HttpRequest&) {
    HttpReply reply = json(200, R"({"success":true})");
    reply.delay = 2s;
    return reply;
  });
  // The library's whole-request limit is connect + receive: 1 s in all here.
  auto& options = api->httpClient().options();
  const auto receive = options.receiveTimeout;
  options.connectTimeout = 1s;
  options.receiveTimeout = {};
  EXPECT_EQ(call("GET", "/slow"), envelope(false, "NETWORK_ERROR", "连接超时，请检查网络后重试"));
  options.connectTimeout = ApiClient::kTimeout;
  options.receiveTimeout = receive;

  origin.route("*", "/any", json(200, R"({"success":true})"));
  EXPECT_EQ(call("PATCH", "/any", Json::object()), envelope(false, "UNKNOWN_ERROR", "请求失败，请稍后重试"));
  EXPECT_EQ(call("get", "/any"), envelope(false, "UNKNOWN_ERROR", "请求失败，请稍后重试"));  // compared exactly
  EXPECT_EQ(origin.requestCount(), 1u);  // only the slow one was sent
  EXPECT_TRUE(logged("E PATCH " + url("/any") + " 未知异常: Unsupported HTTP method: PATCH"));
}

TEST_F(ApiClientTest, SendsTheBodyAndTheDefaultHeadersWhichTheCallersMapReplaces) {
  origin.route("*", "/echo", [](const standins::HttpRequest& r) {
    Json seen = {{"method", r.method}, {"ua", r.header("user-agent")}, {"type", r.header("content-type")},
                 {"x", r.header("x-a")}, {"body", r.body}};
    return json(200, Json{{"success", true}, {"data", seen}}.dump());
  });
  const ApiClient::Reader<records::OpenJson> keep = [](const Json& d) { return records::OpenJson(d); };
  const auto seen = [&](const QString& method, std::optional<Json> data, ApiClient::RequestOptions options = {}) {
    auto r = waitOrThrow(api->request<records::OpenJson>(method, url("/echo"), std::move(data), keep, std::move(options)));
    EXPECT_TRUE(r.success);
    return r.data ? r.data->json() : Json();
  };
  const Json post = seen("POST", Json{{"a", 1}});
  EXPECT_EQ(post["body"], R"({"a":1})");
  EXPECT_EQ(post["ua"], "QirvoVPN/0.17.5");
  EXPECT_EQ(post["type"], "application/json");
  EXPECT_EQ(seen("PUT", Json::array({1, 2}))["body"], "[1,2]");
  EXPECT_EQ(seen("DELETE", std::nullopt)["method"], "DELETE");
  EXPECT_EQ(seen("GET", Json{{"ignored", true}})["body"], "");  // a GET carries no body

  const Json own = seen("GET", std::nullopt, {.headers = QMap<QString, QString>{{"X-A", "1"}}});
  EXPECT_EQ(own["type"], "");  // the caller's map replaces the default
  EXPECT_EQ(own["x"], "1");
  EXPECT_EQ(own["ua"], "QirvoVPN/0.17.5");
  EXPECT_EQ(seen("GET", std::nullopt, {.headers = QMap<QString, QString>{{"user-agent", "mine"}}})["ua"], "mine");
}

TEST_F(ApiClientTest, LogLinesShowTheExchangeWithCredentialsRedacted) {
  origin.route("POST", "/login", json(200, R"({"success":true,"data":{"name":"a","app_token":"s3cr3t"}})"));
  origin.route("GET", "/missing", json(404, R"({"success":false,"code":"NF","msg":"gone"})"));
  call("POST", "/login?token=abc", Json{{"password", "hunter2"}, {"user", "u"}});
  call("GET", "/missing");
  const QString all = [&] {
    QStringList joined;
    for (const QString& l : lines) joined << l;
    return joined.join("\n");
  }();
  for (const char* secret : {"hunter2", "abc", "s3cr3t"}) EXPECT_FALSE(all.contains(secret)) << all.toStdString();
  EXPECT_TRUE(lines.at(0).startsWith("I POST " + url("/login?token=")) &&
              lines.at(0).endsWith(R"(, data={"password":"<redacted>","user":"u"})"))
      << all.toStdString();
  EXPECT_TRUE(logged(R"(I Response: statusCode=200, data={"success":true,"data":{"name":"a","app_token":"<redacted>"}})"))
      << all.toStdString();
  EXPECT_TRUE(logged("E GET " + url("/missing") +
                     " HttpClientError: badResponse, message: The request returned an invalid status code of 404."))
      << all.toStdString();
  EXPECT_TRUE(logged(R"(E Response: statusCode=404, data={"success":false,"code":"NF","msg":"gone"})"))
      << all.toStdString();
}

TEST(ApiReplyLog, TruncatesPast200UnitsAndMapsUnknownFailures) {
  EXPECT_EQ(account::truncateForLog(std::nullopt), "null");
  EXPECT_EQ(account::truncateForLog(QString(200, 'a')), QString(200, 'a'));
  EXPECT_EQ(account::truncateForLog(QString(201, 'a')), QString(200, 'a') + "... (201 chars total)");
  // UTF-16 units: a character outside the basic plane counts twice.
  const QString wide = QString(198, 'a') + QString::fromUtf8("😀");
  EXPECT_EQ(account::truncateForLog(wide), wide);
  EXPECT_EQ(account::truncateForLog(wide + "b"), wide + "... (201 chars total)");

  std::vector<QString> lines;
  const auto r = account::mapUnknownApiError<int>("boom", "GET", "http://h/x?token=t",
                                                  [&lines](VuvaDarLogLevel level, auto& tag, auto& msg) {
                                                    EXPECT_EQ(level, VuvaDarLogLevel::error);
                                                    lines.push_back(tag + " / " + msg);
                                                  });
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.code, "UNKNOWN_ERROR");
  EXPECT_EQ(r.msg, "请求失败，请稍后重试");
  EXPECT_FALSE(r.data);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].startsWith("API / GET ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(" 未知异常: boom")) << lines[0].toStdString();
  EXPECT_FALSE(lines[0].contains("token=t ")) << lines[0].toStdString();
}

}  // namespace
}  // namespace qirvo::services
