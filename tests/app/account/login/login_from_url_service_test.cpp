// The one road from a login token to a signed-in app: the site-code step, the
// exchange, the forced configuration run, the success callback, and which
// login completes when several are requested.
#include <gtest/gtest.h>

#include "tests/app/account/login/login_rig.h"
#include "tests/support/async_probe.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;
using test::kAppToken;
using test::kLoginToken;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;
using T = LoginFromUrlResultType;

// Drives whole logins through the service and reads back the trace each step leaves: setter calls,
// exchange requests in the backend journal, apply runs, the success counter and the LOGIN log
// lines. The site-code step comes first, then the exchange, the configuration run and the success
// callback, so an empty trace shows where a login stopped. The later tests overlap several logins
// by holding one at an await point and check by generation which one completes. Each test gets a
// fresh rig, but table rows within a test share one and must reset what they compare.
class LoginFromUrlServiceTest : public ::testing::Test, public test::LoginRig {};

TEST_F(LoginFromUrlServiceTest, ALoginLinkSignsInFetchesOnceAndCallsBack) {
  const std::string link = LoginRig::link(kLoginToken);
  const LoginFromUrlResult result = waitOrThrow(service->loginFromUrl(QString::fromStdString(link)));
  EXPECT_EQ(result, LoginFromUrlResult::of(T::success));
  EXPECT_TRUE(auth->isLoggedIn());
  EXPECT_EQ(auth->session().appToken, kAppToken);
  // storedAuthState lets the secure storage settle first, so this checks the persisted session and
  // not just the one in memory.
  EXPECT_NE(storedAuthState().find(kAppToken), std::string::npos);
  ASSERT_EQ(apply->applyCalls.size(), 1u);
  EXPECT_TRUE(apply->applyCalls[0].forceUpdate);
  EXPECT_EQ(loginSuccesses, 1);
  EXPECT_EQ(exchangedTokens(), std::vector<std::string>{kLoginToken});
  // The whole list is compared, so an added, missing or reordered LOGIN line fails here.
  EXPECT_EQ(test::taggedLines("LOGIN"), (QStringList{"收到登录回调 URL", "开始处理登录 Token",
                                                     "登录认证成功，获取订阅配置", "登录流程完成"}));
  // The token is looked for in both forms, plain and as encoded in the link; logHoldsNone adds the
  // app token itself.
  EXPECT_TRUE(logHoldsNone({kLoginToken, tokenValueOf(link)}));
}

// The rows fail at different points: an empty token value, a wrong scheme, and a value of three
// characters, which can't be padded Base64 because its length is not a multiple of four.
TEST_F(LoginFromUrlServiceTest, AnUnreadableLinkSendsNothing) {
  const struct {
    const char* link;
    LoginFromUrlResult expected;
  } cases[] = {
      {"qirvo:///login?token=", {T::invalidToken, "登录回调 URL 缺少 token 参数"}},
      {"https://h/login?token=x", {T::invalidToken, "登录回调 URL 格式不匹配：scheme=https, path=/login"}},
      {"qirvo:///login?token=e30", {T::invalidToken, "解析登录 Token 失败：the token is not padded Base64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    test::clearLog();
    EXPECT_EQ(waitOrThrow(service->loginFromUrl(QString::fromUtf8(c.link))), c.expected);
    EXPECT_EQ(test::logCount("[LOGIN] 解析 Token 失败"), 1);
  }
  // An unreadable link takes no generation number, so it can't supersede a login that is already
  // running.
  EXPECT_EQ(service->generation(), 0);
  EXPECT_TRUE(backend.journal().empty());
  EXPECT_FALSE(auth->isLoggedIn());
}

// With the input off, the token's code never reaches the setter. With it on, " B " is passed as
// "B", while a blank or missing code falls back to the stored one and calls no setter; if that is
// blank too, the login ends.
TEST_F(LoginFromUrlServiceTest, TheSiteCodeStepFollowsTheInputSwitchAndTheStoredCode) {
  const struct {
    const char* name;
    bool input;
    std::optional<std::string> tokenCode;
    std::string stored;
    std::deque<bool> answers;
    std::vector<std::string> setterCalls;
    T type;
    QString line;  // a LOGIN line the step wrote
  } cases[] = {
      {"input off", false, "B", "", {}, {}, T::success, "开始处理登录 Token"},
      {"trimmed", true, " B ", "", {}, {"B"}, T::success, "deeplink siteCode=B"},
      {"blank, none stored", true, "  ", "", {}, {}, T::siteCodeFailed, "缺少 siteCode，且本地无有效 siteCode，终止登录"},
      {"missing, blank stored", true, std::nullopt, "  ", {}, {}, T::siteCodeFailed,
       "缺少 siteCode，且本地无有效 siteCode，终止登录"},
      {"blank, A stored", true, "", " A ", {}, {}, T::success, "token 未包含 siteCode，使用已有 siteCode=A"},
      {"refused", true, "B", "A", {false}, {"B"}, T::siteCodeFailed, "siteCode 更新失败，终止登录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clearLog();
    // exchangedTokens reads the whole journal, so the exchange of an earlier successful row would
    // otherwise break the rows that expect none.
    backend.clearJournal();
    siteCodeCalls.clear();
    siteAnswers = c.answers;
    endpoints.showSiteCodeInput = c.input;
    endpoints.siteCode = c.stored;
    // Follows the trimmed text: "  " counts as no stored code, " A " as a stored one.
    endpoints.hasSiteCode = !QString::fromStdString(c.stored).trimmed().isEmpty();
    const LoginFromUrlResult result = waitOrThrow(service->loginWithTokenData(tokenData(kLoginToken, c.tokenCode)));
    EXPECT_EQ(result, LoginFromUrlResult::of(c.type));
    EXPECT_EQ(siteCodeCalls, c.setterCalls);
    EXPECT_EQ(test::logCount("[LOGIN] " + c.line), 1);
    // A refused site code ends the login before anything is sent.
    EXPECT_EQ(exchangedTokens().empty(), c.type == T::siteCodeFailed);
  }
}

// The token is unknown to the backend, so the exchange fails after the setter has accepted the new
// code. From A to B the setter therefore sees B, then A. Nothing is put back when the code did not
// change or when there was none before.
TEST_F(LoginFromUrlServiceTest, AFailedExchangePutsBackTheSiteCodeItReplaced) {
  const struct {
    const char* name;
    std::string before;
    std::string tokenCode;
    std::deque<bool> answers;
    std::vector<std::string> setterCalls;
    bool warned;
  } cases[] = {
      {"A to B", "A", "B", {true, true}, {"B", "A"}, false},
      {"A to B, put-back refused", "A", "B", {true, false}, {"B", "A"}, true},
      {"A kept", "A", "A", {true}, {"A"}, false},
      {"empty before", "", "B", {true}, {"B"}, false},
  };
  endpoints.showSiteCodeInput = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::clearLog();
    siteCodeCalls.clear();
    siteAnswers = c.answers;
    endpoints.siteCode = c.before;
    endpoints.hasSiteCode = !c.before.empty();
    const LoginFromUrlResult result = waitOrThrow(service->loginWithTokenData(tokenData("unknown-token", c.tokenCode)));
    EXPECT_EQ(result.type, T::authFailed);
    ASSERT_TRUE(result.message);
    EXPECT_FALSE(result.message->isEmpty());
    EXPECT_EQ(result.message, result.message->trimmed());
    EXPECT_EQ(siteCodeCalls, c.setterCalls);
    EXPECT_EQ(test::logCount("登录认证失败后恢复 siteCode 失败"), c.warned ? 1 : 0);
    // Counts list entries equal to this text, so the put-back warning, which begins with the same
    // words, is not counted.
    EXPECT_EQ(test::taggedLines("LOGIN").count("登录认证失败"), 1);
    EXPECT_TRUE(apply->applyCalls.empty());
    EXPECT_EQ(loginSuccesses, 0);
  }
  EXPECT_FALSE(auth->isLoggedIn());
}

// The exchange has succeeded by the time the run throws, so the error is only logged and the
// success callback still fires.
TEST_F(LoginFromUrlServiceTest, AFailedConfigurationRunStillSignsIn) {
  apply->failure = std::make_exception_ptr(std::runtime_error("profile fetch failed"));
  EXPECT_EQ(waitOrThrow(service->loginWithTokenData(tokenData(kLoginToken))), LoginFromUrlResult::of(T::success));
  EXPECT_TRUE(auth->isLoggedIn());
  EXPECT_EQ(loginSuccesses, 1);
  EXPECT_EQ(test::logCount("[LOGIN] 获取订阅配置失败: profile fetch failed"), 1);
}

TEST_F(LoginFromUrlServiceTest, ALoginRequestedDuringTheRunSupersedesItsSuccess) {
  acceptLoginToken("login-B");
  std::optional<qirvo::test::AsyncProbe<LoginFromUrlResult>> second;
  apply->onRun = [&](const config::ApplyRunOptions&) -> QCoro::Task<bool> {
    // The second login's own run comes through this callback as well; without the check it would
    // start another login and be superseded in turn.
    if (!second) second = startProbe(service->loginWithTokenData(tokenData("login-B")));
    co_return true;
  };
  const LoginFromUrlResult first = waitOrThrow(service->loginWithTokenData(tokenData(kLoginToken)));
  EXPECT_EQ(first, LoginFromUrlResult::of(T::superseded));
  EXPECT_EQ(test::logCount("[LOGIN] 登录流程已被新的回调取代，跳过成功回调"), 1);
  EXPECT_EQ(loginSuccesses, 0);
  // Only the first login was awaited above, so the second still needs the event loop to finish.
  ASSERT_TRUE(spinUntil([&] { return second->done(); }));
  EXPECT_EQ(second->value(), LoginFromUrlResult::of(T::success));
  EXPECT_EQ(loginSuccesses, 1);
  EXPECT_EQ(service->generation(), 2);
}

TEST_F(LoginFromUrlServiceTest, OnlyTheNewestOfSeveralRequestsCompletes) {
  acceptLoginToken("login-B");
  acceptLoginToken("login-C");
  endpoints.showSiteCodeInput = true;
  // Holds a single setter call: the rig drops the gate as soon as a call picks it up, so login A
  // waits on it and login C later passes straight through.
  auto gate = holdNextSiteCode();
  auto a = startProbe(service->loginWithTokenData(tokenData(kLoginToken, "S")));
  auto b = startProbe(service->loginWithTokenData(tokenData("login-B", "S")));
  auto c = startProbe(service->loginWithTokenData(tokenData("login-C", "S")));
  EXPECT_EQ(service->generation(), 3);  // numbered before anything was awaited
  // Only releases the waiting call. Its answer comes from siteAnswers, which is empty here and so
  // gives true.
  gate->complete(true);
  ASSERT_TRUE(spinUntil([&] { return a.done() && b.done() && c.done(); }));
  EXPECT_EQ(a.value(), LoginFromUrlResult::of(T::superseded));
  EXPECT_EQ(b.value(), LoginFromUrlResult::of(T::superseded));
  EXPECT_EQ(c.value(), LoginFromUrlResult::of(T::success));
  // A stopped after its site-code step; B waited for the lock and did nothing.
  EXPECT_EQ(siteCodeCalls, (std::vector<std::string>{"S", "S"}));
  EXPECT_EQ(exchangedTokens(), std::vector<std::string>{"login-C"});
  EXPECT_EQ(test::logCount("[LOGIN] 登录流程已被新的回调取代，停止处理 siteCode 结果"), 1);
  EXPECT_EQ(loginSuccesses, 1);
}

TEST_F(LoginFromUrlServiceTest, AnExchangeOvertakenByANewerLoginStoresNothing) {
  acceptLoginToken("login-B");
  std::optional<qirvo::test::AsyncProbe<LoginFromUrlResult>> newer;
  auto a = startProbe(service->loginWithTokenData(tokenData(kLoginToken)));
  // A is waiting for its exchange reply now.
  newer = startProbe(service->loginWithTokenData(tokenData("login-B")));
  ASSERT_TRUE(spinUntil([&] { return a.done() && newer->done(); }));
  EXPECT_EQ(a.value(), LoginFromUrlResult::of(T::superseded));
  EXPECT_EQ(newer->value(), LoginFromUrlResult::of(T::success));
  EXPECT_EQ(test::logCount("[LOGIN] 登录流程已被新的回调取代，停止处理认证结果"), 1);
  // The one run belongs to login-B; A is dropped when its exchange reply arrives, before the
  // configuration step.
  EXPECT_EQ(apply->applyCalls.size(), 1u);
}

TEST(LoginFromUrlResultTest, WithMessageTrimsAndKeepsTheSharedResultWhenNothingRemains) {
  const LoginFromUrlResult& base = LoginFromUrlResult::of(T::authFailed);
  EXPECT_EQ(base.withMessage(std::nullopt), base);
  EXPECT_EQ(base.withMessage(QString()), base);
  // Text that trims to nothing leaves the message unset instead of storing an empty string.
  EXPECT_EQ(base.withMessage(" \n\t"), base);
  EXPECT_EQ(base.withMessage("  boom \n"), (LoginFromUrlResult{T::authFailed, "boom"}));
  for (T type : {T::success, T::invalidToken, T::siteCodeFailed, T::authFailed, T::superseded}) {
    EXPECT_EQ(LoginFromUrlResult::of(type).type, type);
    EXPECT_FALSE(LoginFromUrlResult::of(type).message);
    // Compares addresses: each type has one shared result, and of returns a reference to it.
    EXPECT_EQ(&LoginFromUrlResult::of(type), &LoginFromUrlResult::of(type));
  }
}

}  // namespace
}  // namespace qirvo::account
