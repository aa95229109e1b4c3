// The QR-login routes of the stand-in backend: the computer's session and its
// scripted polls, the phone's actions with the user's token, and the same
// script in the scenario that `make run` serves, whose approval's token data
// the login exchange takes.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/standins/http/raw_exchange.h"
#include "tools/standins/http/backend_qr_login_routes.h"
#include "tools/standins/http/backend_standin.h"

namespace qirvo::standins {
namespace {

using test::bodyOf;
using test::rawExchange;
using test::statusLineOf;
using Json = ScenarioJson;

std::string request(uint16_t port, const std::string& method, const std::string& target, const std::string& headers,
                    const std::string& body = "") {
  return rawExchange(port, method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers +
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

const std::vector<std::string> kScript = {"pending", "pending", "pending", "resolved", "resolved", "approved", "approved"};

// Creates a session, then polls with its token as often as the script is long.
void expectTheScriptedLogin(BackendStandIn& backend) {
  const Json created = Json::parse(bodyOf(request(backend.port(), "POST", "/api/v2/qr-auth/create-session",
                                                  "Content-Type: application/json\r\n",
                                                  R"({"target":"app","device_name":"desk"})")));
  ASSERT_TRUE(created["success"].get<bool>());
  const std::string token = created["data"]["poll_token"].get<std::string>();
  EXPECT_EQ(created["data"]["qr_code_text"], "qirvo://qr-login?sid=standin-qr-session");
  EXPECT_TRUE(created["data"]["expires_at"].is_number_integer());
  for (size_t i = 0; i < kScript.size(); ++i) {
    SCOPED_TRACE("poll " + std::to_string(i + 1));
    const Json poll = Json::parse(bodyOf(request(backend.port(), "GET", "/api/v2/qr-auth/poll?poll_token=" + token, "")));
    const Json& data = poll["data"];
    EXPECT_EQ(data["status"], kScript[i]);
    EXPECT_EQ(data["target"], "app");
    EXPECT_EQ(data.contains("resolved_user_masked_email"), kScript[i] == "resolved");
    EXPECT_EQ(data.contains("token_data"), kScript[i] == "approved");
    if (kScript[i] == "approved") {
      EXPECT_EQ(data["token_data"], Json::parse(R"({"app_token":"standin-qr-login-token","expires_at":4102444800})"));
    }
  }
  EXPECT_EQ(statusLineOf(request(backend.port(), "GET", "/api/v2/qr-auth/poll?poll_token=other", "")),
            "HTTP/1.1 404 Not Found");
}

TEST(BackendQrLoginRoutes, PollsPlayTheScriptAndThePhoneActsWithItsTokenOnItsSession) {
  BackendStandIn backend;
  for (auto& r : qrLoginRoutes({.prefix = "/api/v2"})) backend.addRoute(r);
  expectTheScriptedLogin(backend);

  const std::string bearer = "Authorization: Bearer standin-app-token\r\n";
  const std::string session = R"({"qr_session_id":"standin-qr-session"})";
  const struct {
    const char* path;
    const char* status;
  } phone[] = {{"/api/v2/qr-auth/resolve", "resolved"}, {"/api/v2/qr-auth/approve", "approved"},
               {"/api/v2/qr-auth/reject", "rejected"}};
  for (const auto& c : phone) {
    SCOPED_TRACE(c.path);
    const Json answer = Json::parse(bodyOf(request(backend.port(), "POST", c.path, bearer, session)));
    EXPECT_EQ(answer["data"]["status"], c.status);
    EXPECT_EQ(statusLineOf(request(backend.port(), "POST", c.path, "Authorization: Bearer stale\r\n", session)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(statusLineOf(request(backend.port(), "POST", c.path, bearer, R"({"qr_session_id":"other"})")),
              "HTTP/1.1 404 Not Found");
  }
  const Json resolved = Json::parse(bodyOf(request(backend.port(), "POST", phone[0].path, bearer, session)));
  EXPECT_EQ(resolved["data"]["target"], "app");
  EXPECT_FALSE(resolved["data"]["display"]["title"].get<std::string>().empty());
  EXPECT_FALSE(resolved["data"]["display"]["sub_title"].get<std::string>().empty());
}

TEST(BackendQrLoginRoutes, TheRunScenarioPlaysTheSameScriptAndItsTokenDataLogsIn) {
  BackendStandIn backend(loadScenarioFile(std::filesystem::path(QIRVO_SOURCE_DIR) / "tools/standins/http/scenarios/run.json"));
  expectTheScriptedLogin(backend);
  const Json login = Json::parse(bodyOf(request(backend.port(), "POST", "/api/v2/client-auth/refresh-app-token",
                                                "Authorization: Bearer standin-qr-login-token\r\n")));
  EXPECT_EQ(login["data"]["app_token"], "standin-app-token");
  const Json resolved = Json::parse(bodyOf(request(backend.port(), "POST", "/api/v2/qr-auth/resolve",
                                                   "Authorization: Bearer standin-app-token\r\n",
                                                   R"({"qr_session_id":"standin-qr-session"})")));
  EXPECT_EQ(resolved["data"]["status"], "resolved");
}

}  // namespace
}  // namespace qirvo::standins
