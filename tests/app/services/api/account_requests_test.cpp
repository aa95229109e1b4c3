// The account requests of the API client against the stand-in backend through
// the test build of the native library: what goes on the wire, the missing
// credentials, the login exchange's own bearer, and the device identity.
#include <gtest/gtest.h>

#include "app/platform/command_runner.h"
#include "app/platform/device_info.h"
#include "app/services/api/api_client.h"
#include "app/services/api/device_name.h"
#include "tests/app/account/account_rig.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"

namespace qirvo::services {
namespace {

using account::test::BackendRig;
using config::test::waitOrThrow;
using standins::AccountStandIn;
using standins::ScenarioJson;

class AccountRequestsTest : public ::testing::Test, public BackendRig {
 protected:
  void signIn(const std::string& token = "app-1") { api->setAuth(apiBase(), QString::fromStdString(token)); }
  AccountStandIn account{.prefix = "/api/v2", .bearer = "app-1"};
};

TEST_F(AccountRequestsTest, EachRequestGoesOutAsTheBackendExpects) {
  addAccountRoutes(account);
  // A second site with its own prefix and bearer, so the login exchange succeeds just when it uses
  // the address and token it was given and not the stored ones.
  AccountStandIn other = account;
  other.prefix = "/login-site";
  other.bearer = "login-1";
  addAccountRoutes(other);
  signIn();

  const auto info = waitOrThrow(api->getTokenInfo());
  ASSERT_TRUE(info.success);
  EXPECT_TRUE(info.data->isActive);
  EXPECT_EQ(info.data->userId, "10001");
  const auto renewed = waitOrThrow(api->refreshAppToken());
  EXPECT_EQ(renewed.data->appToken, account.renewedToken);
  EXPECT_EQ(renewed.data->expiresAt, account.expiresAt);
  const auto user = waitOrThrow(api->getUserInfo());
  EXPECT_EQ(user.data->email, account.email);
  // The value does not fit into 32 bits, so a narrower type on the way from the JSON to the record
  // would show here.
  EXPECT_EQ(user.data->traffic.remaining, 106300440576);
  const auto web = waitOrThrow(api->generateTempWebToken());
  EXPECT_EQ(web.data->webUrl, account.webUrl);
  const auto exchanged =
      waitOrThrow(api->exchangeLoginToken(QString::fromStdString(backend.url("/login-site")), "login-1"));
  EXPECT_EQ(exchanged.data->appToken, other.renewedToken);

  // The body is compared as text, so the order of the fields and the lack of spaces matter too,
  // not just the values.
  const std::string deviceBody =
      R"({"device_id":"0f8fad5b-d9cb-469f-a165-70867728950e","device_name":"Ann's Mac"})";
  // The rows follow the order of the calls above and are matched to the journal by index. A call
  // added above needs its row at the same place.
  const struct {
    const char* method;
    const char* target;
    const char* bearer;
    std::string body;
  } expected[] = {
      {"GET", "/api/v2/client-auth/token-info", "Bearer app-1", ""},
      {"POST", "/api/v2/client-auth/refresh-app-token", "Bearer app-1", deviceBody},
      {"GET", "/api/v2/user/info", "Bearer app-1", ""},
      {"POST", "/api/v2/client-auth/generate-temp-web-token", "Bearer app-1", ""},
      {"POST", "/login-site/client-auth/refresh-app-token", "Bearer login-1", deviceBody},
  };
  const auto journal = backend.journal();
  // Has to be an ASSERT: with a longer journal the loop would read past the end of the table.
  ASSERT_EQ(journal.size(), std::size(expected));
  for (std::size_t i = 0; i < journal.size(); ++i) {
    SCOPED_TRACE(expected[i].target);
    const standins::HttpRequest& r = journal[i].request;
    EXPECT_EQ(r.method, expected[i].method);
    EXPECT_EQ(r.target, expected[i].target);
    EXPECT_EQ(r.header("authorization"), expected[i].bearer);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, expected[i].body);
    EXPECT_EQ(journal[i].status, 200);
  }
  // The two are the renewal and the login exchange, the requests whose body carries the device
  // name.
  EXPECT_EQ(device->queries, 2) << "a new query for every request that sends the name";
  // Tokens must stay out of the client's log lines, both the bearers that were sent and the
  // renewed one that came back.
  for (const QString& line : apiLines) {
    EXPECT_FALSE(line.contains("app-1")) << line.toStdString();
    EXPECT_FALSE(line.contains("login-1")) << line.toStdString();
    EXPECT_FALSE(line.contains("renewed")) << line.toStdString();
  }
}

TEST_F(AccountRequestsTest, WithoutCredentialsNothingIsSent) {
  // The routes are there although no request is expected: one sent by mistake would be answered
  // and stand in the journal.
  addAccountRoutes(account);
  ApiResponse<account::TokenInfo> expected;
  expected.code = kNoAuthCode;
  expected.msg = kNoAuthMessage;
  // Clearing the credentials has to lead back to exactly the state before the first sign-in.
  for (const bool clearedAfterSignIn : {false, true}) {
    SCOPED_TRACE(clearedAfterSignIn ? "cleared after a sign-in" : "never set");
    if (clearedAfterSignIn) {
      signIn();
      api->clearAuth();
    }
    EXPECT_EQ(waitOrThrow(api->getTokenInfo()), expected);
    EXPECT_EQ(waitOrThrow(api->refreshAppToken()), expected);
    const auto user = waitOrThrow(api->getUserInfo());
    // This reply carries another record type than the expected one, so the two cannot be compared
    // whole and just the shared fields are checked.
    EXPECT_EQ(std::tie(user.success, user.code, user.msg), std::make_tuple(false, expected.code, expected.msg));
    const auto web = waitOrThrow(api->generateTempWebToken());
    EXPECT_EQ(std::tie(web.success, web.code, web.msg), std::make_tuple(false, expected.code, expected.msg));
  }
  EXPECT_TRUE(backend.journal().empty());
}

TEST_F(AccountRequestsTest, OnlyTheStoredCredentialsReportA401) {
  answer("refresh-401", "POST", "/client-auth/refresh-app-token", 401,
         ScenarioJson{{"success", false}, {"code", "TOKEN_INVALID"}, {"msg", "expired"}});
  answer("user-401", "GET", "/user/info", 401, ScenarioJson{{"success", false}, {"code", "TOKEN_INVALID"}});
  int reports = 0;
  // Counts the reports that would end a session; the coroutine finishes at once and has nothing to
  // wait for.
  api->setOnTokenInvalid([&reports]() -> QCoro::Task<void> {
    ++reports;
    co_return;
  });
  // The exchange gets the server's code and message as they came, even though no report is made.
  // The refusal is left to the caller to handle.
  const auto exchanged = waitOrThrow(api->exchangeLoginToken(apiBase(), "login-1"));
  EXPECT_EQ(exchanged.code, "TOKEN_INVALID");
  EXPECT_EQ(exchanged.msg, "expired");
  EXPECT_EQ(reports, 0) << "a refused login token never ends a stored session";
  signIn();
  EXPECT_EQ(waitOrThrow(api->getUserInfo()).code, "TOKEN_INVALID");
  EXPECT_EQ(reports, 1);
}

TEST_F(AccountRequestsTest, RepliesThatDoNotFitTheirRecordAreParseErrors) {
  signIn();
  // Status 200 and success true leave the data as the one thing that can make these replies fail.
  const auto ok = [](ScenarioJson data) { return ScenarioJson{{"success", true}, {"data", std::move(data)}}; };
  answer("info", "GET", "/client-auth/token-info", 200, ok({{"user_id", 5}}));
  answer("web", "POST", "/client-auth/generate-temp-web-token", 200, ok({{"temp_web_token", "w"}, {"expires_at", 1}}));
  answer("user", "GET", "/user/info", 200, ok({{"money", 12.5}}));
  EXPECT_EQ(waitOrThrow(api->getTokenInfo()).code, kParseErrorCode);
  EXPECT_EQ(waitOrThrow(api->generateTempWebToken()).code, kParseErrorCode);
  EXPECT_EQ(waitOrThrow(api->getUserInfo()).code, kParseErrorCode);
  // Takes the place of the earlier token-info reply. The fraction is cut off and not rounded:
  // 1900000000.7 gives 1900000000, where rounding would give 1900000001.
  answer("info", "GET", "/client-auth/token-info", 200, ok({{"expires_at", 1900000000.7}, {"is_active", true}}));
  const auto truncated = waitOrThrow(api->getTokenInfo());
  EXPECT_EQ(truncated.data->expiresAt, 1900000000);
}

TEST_F(AccountRequestsTest, AFailingDeviceQueryFailsTheRequestBeforeAnythingIsSent) {
  addAccountRoutes(account);
  signIn();
  device->fail = true;
  // The failure arrives as an exception and not as an ApiResponse with an error code, so callers
  // of these two requests have to handle both ways of failing.
  EXPECT_THROW(waitOrThrow(api->refreshAppToken()), std::runtime_error);
  EXPECT_THROW(waitOrThrow(api->exchangeLoginToken(apiBase(), "login-1")), std::runtime_error);
  EXPECT_TRUE(backend.journal().empty());
}

TEST(DeviceNameTest, TheFirstNameThatIsNotBlank) {
  // The sources are asked in a fixed order: computer name, host name, environment variable, then a
  // fixed text. Each is trimmed before it is judged, so " \t " passes the turn on just as a
  // missing name does.
  const struct {
    const char* name;
    std::optional<QString> computer;
    QString host;
    std::optional<QString> variable;
    QString expected;
  } cases[] = {
      {"the computer's name, trimmed", QStringLiteral("  Ann's Mac\n"), "host", "PC", "Ann's Mac"},
      {"blanks: the host name", QStringLiteral(" \t "), " host.local ", "PC", "host.local"},
      {"no name: the host name", std::nullopt, "host", std::nullopt, "host"},
      {"blank host: the environment", QString(), "  ", QStringLiteral(" PC "), "PC"},
      {"all blank", QStringLiteral(" "), " ", QStringLiteral("  "), "Unknown Device"},
      {"nothing at all", std::nullopt, "", std::nullopt, "Unknown Device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambdas refer to the current row, so the sources must not be kept beyond this round. The
    // check of the variable's name runs in the rows that get as far as the environment.
    const DeviceNameSources sources{.hostName = [&] { return c.host; },
                                    .environment = [&](const char* name) {
                                      EXPECT_STREQ(name, "COMPUTERNAME");
                                      return c.variable;
                                    }};
    EXPECT_EQ(resolveDeviceName(c.computer, sources), c.expected);
  }
}

class ComputerNameTest : public ::testing::Test {
 protected:
  void SetUp() override { qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(sandbox.root().string())); }
  void TearDown() override { qunsetenv("QIRVO_TOOL_ROOT"); }
  std::optional<QString> query() { return waitOrThrow(info.computerName()); }

  // Has to be declared before the sandbox, whose path lies inside it; members are destroyed in
  // reverse, so the directory also goes last.
  qirvo::test::TempDir dir;
  macos_tools::MacosToolsSandbox sandbox{dir.path() / "mac"};
  platform::ScutilDeviceInfo info{std::make_shared<platform::ProcessCommandRunner>()};
};

TEST_F(ComputerNameTest, AnsweredByTheToolAnewOnEveryQuery) {
  // The state changes between queries on the same object, so an answer remembered from an earlier
  // query would fail the next check.
  sandbox.updateState([](macos_tools::json& s) { s["computerName"] = "Ann’s MacBook Pro"; });
  EXPECT_EQ(query(), QStringLiteral("Ann’s MacBook Pro"));
  sandbox.updateState([](macos_tools::json& s) { s["computerName"] = nullptr; });
  EXPECT_EQ(query(), std::nullopt) << "not set: exit 1";
  sandbox.updateState([](macos_tools::json& s) { s["computerName"] = "  "; });
  EXPECT_EQ(query(), QStringLiteral("  ")) << "blanks are for the resolver to pass over";
  // An exit code with an error text is treated like a name that is not set: no value and no
  // exception.
  sandbox.addFault({{"tool", "scutil"}, {"exitCode", 2}, {"stderr", "SCPreferences failed"}});
  EXPECT_EQ(query(), std::nullopt);
  const std::vector<std::string> argv{"--get", "ComputerName"};
  // Four queries so far, each with its own run of the tool and the same arguments, the failed ones
  // included.
  EXPECT_EQ(sandbox.calls("scutil"), std::vector<std::vector<std::string>>(4, argv));

  // A tool that cannot be started at all is a different matter from one that reports failure: the
  // query throws. This comes last, after the calls have been counted.
  sandbox.setStartable("scutil", false);
  EXPECT_THROW(query(), std::runtime_error);
}

}  // namespace
}  // namespace qirvo::services
