// Routes that match by request header, the account routes built on them, and
// the account part of the scenario that `make run` serves.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/standins/http/raw_exchange.h"
#include "tools/standins/http/backend_account_routes.h"
#include "tools/standins/http/backend_standin.h"

namespace qirvo::standins {
namespace {

using test::bodyOf;
using test::rawExchange;
using test::statusLineOf;
using Json = ScenarioJson;

std::string request(uint16_t port, const std::string& method, const std::string& target, const std::string& extra) {
  return rawExchange(port, method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra +
                               "Content-Length: 0\r\n\r\n");
}

TEST(BackendAccountRoutes, HeadersMatchByNameInAnyCaseAndExactValue) {
  BackendStandIn backend(parseScenario(Json::parse(R"({"routes": [
    {"name": "ann", "path": "/me", "headers": {"Authorization": "Bearer ann"}, "replies": [{"text": "ann"}]},
    {"name": "anyone", "path": "/me", "replies": [{"status": 401, "text": "who"}]}
  ]})")));
  const struct {
    const char* name;
    std::string headers;
    const char* route;
  } cases[] = {
      {"the bearer", "Authorization: Bearer ann\r\n", "ann"},
      {"the name in lower case", "authorization: Bearer ann\r\n", "ann"},
      {"another bearer", "Authorization: Bearer bob\r\n", "anyone"},
      {"a value with more after it", "Authorization: Bearer annx\r\n", "anyone"},
      {"a value in another case", "Authorization: bearer ann\r\n", "anyone"},
      {"no header", "", "anyone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clearJournal();
    request(backend.port(), "GET", "/me", c.headers);
    ASSERT_EQ(backend.journal().size(), 1u);
    EXPECT_EQ(backend.journal()[0].route, c.route);
  }
  EXPECT_THROW(parseScenario(Json::parse(R"({"routes": [{"headers": {"X": 1}}]})")), std::invalid_argument);
}

TEST(BackendAccountRoutes, EachAccountRouteAnswersItsOwnBearer) {
  BackendStandIn backend;
  for (auto& r : accountRoutes({.prefix = "/api/v2", .bearer = "t1"})) backend.addRoute(r);
  const std::string bearer = "Authorization: Bearer t1\r\n";
  const struct {
    const char* method;
    const char* path;
    const char* route;
  } cases[] = {{"GET", "/api/v2/client-auth/token-info", "account-token-info"},
               {"POST", "/api/v2/client-auth/refresh-app-token", "account-refresh"},
               {"GET", "/api/v2/user/info", "account-user-info"},
               {"POST", "/api/v2/client-auth/generate-temp-web-token", "account-temp-web-token"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    backend.clearJournal();
    const std::string answer = request(backend.port(), c.method, c.path, bearer);
    EXPECT_EQ(statusLineOf(answer), "HTTP/1.1 200 OK");
    EXPECT_TRUE(Json::parse(bodyOf(answer)).at("success").get<bool>());
    EXPECT_EQ(backend.journal().at(0).route, c.route);
    EXPECT_EQ(statusLineOf(request(backend.port(), c.method, c.path, "Authorization: Bearer t2\r\n")),
              "HTTP/1.1 404 Not Found");
  }
  const Json renewed = Json::parse(bodyOf(request(backend.port(), "POST", cases[1].path, bearer)));
  EXPECT_EQ(renewed["data"]["app_token"], "standin-app-token-renewed");
}

TEST(BackendAccountRoutes, TheRunScenarioRenewsAnyLoginAndServesTheProfile) {
  BackendStandIn backend(loadScenarioFile(std::filesystem::path(QIRVO_SOURCE_DIR) / "tools/standins/http/scenarios/run.json"));
  const Json renewed =
      Json::parse(bodyOf(request(backend.port(), "POST", "/api/v2/client-auth/refresh-app-token",
                                 "Authorization: Bearer any-login-token\r\n")));
  const std::string token = renewed["data"]["app_token"].get<std::string>();
  const std::string bearer = "Authorization: Bearer " + token + "\r\n";
  const Json profile = Json::parse(bodyOf(request(backend.port(), "GET", "/api/v2/user/info", bearer)));
  EXPECT_TRUE(profile["success"].get<bool>());
  EXPECT_FALSE(profile["data"]["email"].get<std::string>().empty());
  const Json info = Json::parse(bodyOf(request(backend.port(), "GET", "/api/v2/client-auth/token-info", bearer)));
  EXPECT_TRUE(info["data"]["is_active"].get<bool>());
  EXPECT_EQ(statusLineOf(request(backend.port(), "GET", "/api/v2/user/info", "Authorization: Bearer stale\r\n")),
            "HTTP/1.1 404 Not Found");
}

}  // namespace
}  // namespace qirvo::standins
