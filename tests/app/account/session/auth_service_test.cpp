// The auth session over the stand-in backend (through the test build of the
// native library), a fake clock and a scripted secure store: token checks and
// renewals, the single full logout, the login exchange, and what reaches the
// log and the stored "auth_state".
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/account/auth_service.h"
#include "app/state/async/completer.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/fake_time.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/persist_storage.h"
#include "tests/app/account/account_rig.h"
#include "tests/app/account/session/held_store.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/macos/macos_tools_sandbox.h"
#include "app/platform/command_runner.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;
using standins::AccountStandIn;
using standins::ScenarioJson;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1704067200;  // the fake clock's start, in seconds
constexpr std::int64_t kDay = 86400;
// The raw key in the secure store, which lets the tests plant and inspect the entry without going
// through the notifier.
const char* const kStorageKey = "qirvo_persist.auth_state";

ScenarioJson ok(ScenarioJson data) { return ScenarioJson{{"success", true}, {"code", "OK"}, {"msg", ""}, {"data", data}}; }
// There is no "data" member at all, which is what the service's log line reports as hasData=false.
ScenarioJson refused(const char* code, const char* msg) {
  return ScenarioJson{{"success", false}, {"code", code}, {"msg", msg}};
}

// Leaves the profile empty, so comparing a session with this value also checks that no profile is
// stored in it.
AuthState session(const std::string& token, std::int64_t expiresAt, std::optional<std::string> userId = "10001") {
  return AuthState{.userId = std::move(userId), .appToken = token, .expiresAt = expiresAt, .userInfo = std::nullopt};
}

UserInfo profile(std::string userId, std::string email) {
  UserInfo u;
  u.userId = std::move(userId);
  u.email = std::move(email);
  return u;
}

// Connects the real AuthService to a container, the secure store and the backend rig. The store,
// the client and the counters outlive a restart(), while the container and the service are built
// anew, which is how a test plays several runs of the app.
class AuthServiceTest : public ::testing::Test, public test::BackendRig {
 protected:
  void SetUp() override { restart(); }
  void TearDown() override {
    // The service holds a raw pointer to the container and so goes first. Both are dropped here,
    // while lines and the other members that the callbacks write to still exist; those are
    // declared later and would otherwise be destroyed earlier.
    auth.reset();
    container.reset();
  }

  // A new run of the app over the same secure store and backend.
  void restart() {
    if (container) settle();  // the last run's writes land before the store is changed
    auth.reset();
    container.reset();
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::hostMessengerProvider.overrideWithValue(&messenger),
        state::runtimeAppStateProvider.overrideWith([] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })});
    container->setErrorHandler([this](std::exception_ptr, const std::string& where) { reported.push_back(where); });
    // The base address is a callback that reads the member at the time of the call, so a test can
    // change it while a login is running.
    auth = std::make_unique<AuthService>(AuthService::Dependencies{
        .container = container.get(),
        .api = api,
        .apiBaseUrl = [this] { return baseUrl; },
        .clock = time,
        .log = [this](AuthLogLevel level, const QString& m, const QString& stack) {
          // The level becomes a prefix, so one string comparison covers both level and text. Lines
          // that come with a stack are collected a second time, to tell caught exceptions from
          // plain messages.
          const char* mark = level == AuthLogLevel::error ? "E " : level == AuthLogLevel::warning ? "W " : "I ";
          lines.push_back(mark + m);
          if (!stack.isEmpty()) stackedLines.push_back(mark + m);
        }});
    auth->setOnLogout([this]() -> QCoro::Task<void> {
      // Counted before the throw, so a failing root action is still seen as having run.
      ++logouts;
      if (onLogoutThrows) throw std::runtime_error("root gone");
      co_return;
    });
  }
  void storeSession(const AuthState& s) {
    if (container) settle();  // the last run's writes land first
    // Written straight into the store in its persisted form. A running container does not learn of
    // it; restart() and load() must follow, as signIn() does.
    host.store[kStorageKey] = state::PersistStorage::encodeEntry(AuthStateNotifier::encode(s));
  }
  // Waits until the stored session has been read. Asking the service for its session before that
  // throws a StateError.
  AuthState load() { return waitOrThrow(authStateProvider.futureIn(*container)); }
  // Stored before the run, loaded, and given to the client as start-up does.
  void signIn(const AuthState& s) {
    storeSession(s);
    // The service is a new object after this, so a full-logout handler set before signIn() is gone
    // and has to be installed again. The counters keep their values.
    restart();
    load();
    auth->syncCredentials();
  }
  // Every secure-store call issued so far has been answered.
  void settle() { QCoro::waitFor(container->read(state::secureStorageProvider)->read("settle")); }
  // Settles first, so a write still on its way is included. A missing entry gives "(nothing)",
  // which cannot be mistaken for a stored empty session.
  std::string storedText() {
    settle();
    const auto it = host.store.find(kStorageKey);
    if (it == host.store.end()) return "(nothing)";
    return state::PersistStorage::decodeEntry(it->second)->value;
  }
  bool logged(const QString& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> routesHit() const {
    std::vector<std::string> out;
    for (const auto& e : backend.journal()) out.push_back(e.route);
    return out;
  }
  // Prepares the next row of a table: routes, journal and log start empty, while the session, the
  // counters and the client stay as they are.
  void resetBackend() {
    backend.setScenario({});
    backend.clearJournal();
    lines.clear();
  }
  // The full-logout handler of the app: here it counts and clears like the real one.
  void installLogoutHandler(std::function<void()> during = {}) {
    auth->setFullLogoutHandler([this, during]() -> QCoro::Task<void> {
      // Counted on entry, so a test can see that the handler has started while the gate still
      // holds it.
      ++handlerRuns;
      if (during) during();
      // Without a gate the handler runs straight through. With one it stays open until the test
      // completes it, which leaves time for further rejected requests to arrive.
      if (handlerGate) {
        const async::Future<void> gate = handlerGate->future();
        co_await gate;
      }
      // Thrown before the clearing below, so a session that is empty afterwards was cleared by the
      // service's own fallback.
      if (handlerThrows) throw std::runtime_error("cleanup failed");
      auto clear = auth->clearAuthState();
      co_await std::move(clear);
    });
  }

  // The fake host is built on the messenger and the container refers to it, so these two come
  // before the container and outlive it.
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<AuthService> auth;
  QString baseUrl = apiBase();
  AccountStandIn account{.prefix = "/api/v2", .bearer = "tok-A1"};
  std::vector<QString> lines;
  std::vector<QString> stackedLines;
  std::vector<std::string> reported;
  int logouts = 0;
  int handlerRuns = 0;
  bool onLogoutThrows = false;
  bool handlerThrows = false;
  std::optional<async::Completer<void>> handlerGate;
};

// Decides by the time left. An expiry equal to now logs out without a request; 1 second up to just
// under 23 days asks for a renewal; exactly 23 days passes with no request. An expiry of 0 means
// unknown, not expired, and is renewed as well.
TEST_F(AuthServiceTest, TheCheckRenewsBelow23DaysAndLogsOutOnLocalExpiry) {
  const struct {
    const char* name;
    std::optional<std::int64_t> expiresAt;  // none: logged out
    bool result;
    std::vector<std::string> routes;
    std::optional<QString> line;
  } cases[] = {
      {"logged out", std::nullopt, false, {}, std::nullopt},
      {"expiring this second", kNow, false, {}, "I Token 已过期（本地检测），执行完整登出清理"},
      {"one second left", kNow + 1, true, {"account-refresh"}, "I Token 剩余 0.0 天，尝试刷新..."},
      {"exactly 23 days", kNow + 23 * kDay, true, {}, std::nullopt},
      {"a second short of 23 days", kNow + 23 * kDay - 1, true, {"account-refresh"}, "I Token 剩余 23.0 天，尝试刷新..."},
      {"no expiry known", 0, true, {"account-refresh"}, "I expiresAt 未设置，尝试刷新 Token..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetBackend();
    addAccountRoutes(account);
    if (c.expiresAt) {
      signIn(session("tok-A1", *c.expiresAt));
    } else {
      signIn(AuthState{});
      // The client is shared by all runs of the fixture, so its credentials are removed explicitly
      // for the logged-out row.
      api->clearAuth();
    }
    lines.clear();
    EXPECT_EQ(waitOrThrow(auth->checkTokenStatus()), c.result);
    EXPECT_EQ(routesHit(), c.routes);
    if (c.line) {
      EXPECT_TRUE(logged(*c.line)) << c.line->toStdString();
    }
    if (!c.expiresAt) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // One decimal hides the limit: a second short of 23 days prints as 23.0 and yet is renewed.
    // For the unknown expiry the line shows -19723.0 days, which still must not count as expired.
    const double days = static_cast<double>(*c.expiresAt - kNow) / kDay;
    EXPECT_EQ(lines.front(), QStringLiteral("I checkTokenStatus: expiresAt=%1, now=%2, remainingDays=%3")
                                 .arg(*c.expiresAt).arg(kNow).arg(QString::number(days, 'f', 1)));
    const AuthState now = auth->session();
    // No request and a false result together pick out the local expiry, the one row that ends in a
    // full logout.
    if (c.routes.empty() && !c.result) {
      EXPECT_EQ(now, AuthState{});
      EXPECT_EQ(storedText(), R"({"userId":null,"appToken":null,"expiresAt":0,"userInfo":null})");
      EXPECT_EQ(logouts, 1);
      // The counter belongs to the fixture, so it goes back to 0 for the rows that follow.
      logouts = 0;
    } else if (!c.routes.empty()) {
      // A successful renewal has to reach both places: the session with its new expiry, and the
      // client that sends the next request.
      EXPECT_EQ(now, session(account.renewedToken, account.expiresAt));
      EXPECT_EQ(api->appToken(), QString::fromStdString(account.renewedToken));
      EXPECT_EQ(api->apiBaseUrl(), baseUrl);
    }
  }
}

// With 5 days left the token is below the limit but still valid. Whatever way the renewal fails,
// the check asks the backend about the present token and returns that answer, leaving session and
// client as they were.
TEST_F(AuthServiceTest, AFailedRenewalKeepsTheTokenAndFallsBackToTheVerification) {
  const struct {
    const char* name;
    int status;
    ScenarioJson renewal;
    bool hang;
    std::optional<QString> line;
  } cases[] = {
      {"no app_token", 200, ok({{"expires_at", kNow + 30 * kDay}}), false, "I refreshToken 失败: 返回的 app_token 为空"},
      {"success false", 200, refused("REFUSED", "no"), false, "I refreshToken: success=false, code=REFUSED, hasData=false"},
      {"an error status", 500, ScenarioJson::object(), false, std::nullopt},
      {"a time-out", 200, ok({}), true, "I refreshToken: success=false, code=NETWORK_ERROR, hasData=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetBackend();
    addAccountRoutes(account);
    standins::ScenarioRoute renewal{.name = "renewal", .match = {.method = "POST", .path = "/api/v2/client-auth/refresh-app-token"}, .replies = {}};
    renewal.replies.push_back(standins::ScriptedReply::json(c.status, c.renewal));
    renewal.replies.back().hang = c.hang;
    // Placed in front of the account's routes, so this reply answers the renewal while the regular
    // token-info route still reports an active token.
    backend.prependRoute(renewal);
    // The hanging row gets a limit of one second, so the time-out comes quickly; the others run
    // with the client's normal limit.
    api->httpClient().options().connectTimeout = c.hang ? 1000ms : services::ApiClient::kTimeout;
    const AuthState before = session("tok-A1", kNow + 5 * kDay);
    signIn(before);
    lines.clear();
    EXPECT_TRUE(waitOrThrow(auth->checkTokenStatus())) << "the verification says the token is active";
    EXPECT_EQ(routesHit(), (std::vector<std::string>{"renewal", "account-token-info"}));
    if (c.line) {
      EXPECT_TRUE(logged(*c.line)) << c.line->toStdString();
    }
    EXPECT_FALSE(logged("I Token 刷新失败，验证当前 Token 是否有效...")) << "that line is for an unknown expiry only";
    EXPECT_EQ(auth->session(), before);
    EXPECT_EQ(api->appToken(), QStringLiteral("tok-A1"));
  }
  api->httpClient().options().connectTimeout = services::ApiClient::kTimeout;
}

// Both rows make the check return false, one because the token is inactive, the other because the
// reply cannot be read. Neither is a reason to log out, so the session must be the same
// afterwards.
TEST_F(AuthServiceTest, TheVerificationNeverChangesTheSession) {
  const struct {
    const char* name;
    ScenarioJson info;
  } cases[] = {
      {"inactive with a successful reply", ok({{"is_active", false}})},
      {"a text member holding a number", ok({{"user_id", 5}, {"is_active", true}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetBackend();
    backend.addRoute({.name = "renewal",
                      .match = {.method = "POST", .path = "/api/v2/client-auth/refresh-app-token"},
                      .replies = {standins::ScriptedReply::json(200, refused("NO", ""))}});
    backend.addRoute({.name = "info",
                      .match = {.method = "GET", .path = "/api/v2/client-auth/token-info"},
                      .replies = {standins::ScriptedReply::json(200, c.info)}});
    // An expiry of 0 leads to the renewal, which is refused, and then to the line about verifying
    // the current token, which belongs to the unknown expiry.
    const AuthState before = session("tok-A1", 0);
    signIn(before);
    EXPECT_FALSE(waitOrThrow(auth->checkTokenStatus()));
    EXPECT_TRUE(logged("I Token 刷新失败，验证当前 Token 是否有效..."));
    EXPECT_EQ(auth->session(), before);
  }
}

TEST_F(AuthServiceTest, ARejectedRenewalLogsOutOnceInsideTheRequest) {
  // The 401 comes from the renewal request itself, so the logout is run from inside the check that
  // is waiting for this reply.
  answer("renewal", "POST", "/client-auth/refresh-app-token", 401, refused("TOKEN_INVALID", "expired"));
  signIn(session("tok-A1", kNow + kDay));
  ASSERT_NO_THROW(waitOrThrow(auth->initOnStartup()));
  // Installed after initOnStartup() has returned; the renewal started there is still open, and its
  // 401 has to find this handler.
  installLogoutHandler();
  spinUntil([&] { return !auth->session().isLoggedIn(); });  // the start-up check runs in the background
  EXPECT_EQ(handlerRuns, 1);
  EXPECT_TRUE(logged("I API 报告 Token 失效，执行完整登出清理"));
  EXPECT_EQ(routesHit(), std::vector<std::string>{"renewal"}) << "no verification once logged out";
  EXPECT_FALSE(api->appToken());
  // A check after the logout answers false without another request.
  EXPECT_FALSE(waitOrThrow(auth->checkTokenStatus()));
}

// The renewal reply belongs to the session that asked for it. If that session has ended or been
// replaced in the meantime, the new token must reach neither the session, nor the client, nor the
// store.
TEST_F(AuthServiceTest, ALateRenewalStoresNothingAfterALogoutOrANewLogin) {
  for (const bool newLogin : {false, true}) {
    SCOPED_TRACE(newLogin ? "a new login meanwhile" : "a logout meanwhile");
    resetBackend();
    addAccountRoutes(account);
    standins::ScenarioRoute slow{.name = "slow-renewal", .match = {.method = "POST", .path = "/api/v2/client-auth/refresh-app-token"}, .replies = {}};
    slow.replies.push_back(standins::ScriptedReply::json(200, ok({{"app_token", "tok-LATE"}, {"expires_at", kNow + 40 * kDay}})));
    // Keeps the reply back long enough for the session to change while the request is open.
    slow.replies.back().delay = 400ms;
    backend.prependRoute(slow);
    signIn(session("tok-A1", kNow + kDay));
    auto check = startProbe(auth->refreshToken());
    // The request has reached the backend, so the change below really happens between the request
    // and its reply.
    ASSERT_TRUE(spinUntil([&] { return backend.journal().size() == 1; }));
    const AuthState other = session("tok-B2", kNow + 60 * kDay, "20002");
    if (newLogin) {
      // Session and client are set by hand here, which gives the effect of another login without
      // adding its requests to the journal.
      auth->updateState(other);
      api->setAuth(baseUrl, "tok-B2");
    } else {
      waitOrThrow(auth->clearAuthState());
    }
    ASSERT_TRUE(spinUntil([&] { return check.done(); }));
    // The backend did renew, but the result is thrown away, so the caller is told that nothing was
    // renewed.
    EXPECT_FALSE(check.value());
    EXPECT_EQ(auth->session(), newLogin ? other : AuthState{});
    EXPECT_EQ(api->appToken(), newLogin ? std::optional<QString>("tok-B2") : std::nullopt);
    EXPECT_EQ(storedText(), AuthStateNotifier::encode(newLogin ? other : AuthState{}));
  }
}

// The first 401 starts the full logout; a second one arriving meanwhile joins that run instead of
// starting its own, and both requests are held until it has finished.
TEST_F(AuthServiceTest, TwoRejectedRequestsAtOnceShareOneFullLogout) {
  answer("user-401", "GET", "/user/info", 401, refused("TOKEN_INVALID", "expired"));
  // With 30 days left the start-up check sends no renewal, so the journal holds nothing but the
  // two requests made below.
  signIn(session("tok-A1", kNow + 30 * kDay));
  waitOrThrow(auth->initOnStartup());
  // Set before the requests start, so the first run is sure to be still open when the second reply
  // comes in.
  handlerGate.emplace();
  installLogoutHandler();
  auto first = startProbe(api->getUserInfo());
  auto second = startProbe(api->getUserInfo());
  ASSERT_TRUE(spinUntil([&] { return handlerRuns == 1 && backend.journal().size() == 2; }));
  spinUntil([] { return false; }, 300ms);  // the second reply in and waiting
  EXPECT_FALSE(first.done());
  EXPECT_FALSE(second.done());
  EXPECT_TRUE(auth->invalidationPending());
  handlerGate->complete();
  ASSERT_TRUE(spinUntil([&] { return first.done() && second.done(); }));
  // Once the logout is over, both callers get the ordinary error reply, not an exception.
  EXPECT_EQ(first.value().code, "TOKEN_INVALID");
  EXPECT_EQ(second.value().code, "TOKEN_INVALID");
  EXPECT_EQ(handlerRuns, 1);
  EXPECT_EQ(logouts, 1);
  EXPECT_FALSE(auth->invalidationPending());
  EXPECT_EQ(auth->session(), AuthState{});
}

// The session must end even when the app's handler cannot do its part. In both cases the service
// falls back to clearing the login state itself, and handleTokenInvalid() returns without an
// error.
TEST_F(AuthServiceTest, AFailingOrMissingHandlerStillClearsTheSession) {
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "the handler throws" : "no handler");
    signIn(session("tok-A1", kNow + 30 * kDay));
    lines.clear();
    stackedLines.clear();
    handlerThrows = installed;
    // In the second round nothing is installed, and signIn() has replaced the service that had the
    // first handler.
    if (installed) installLogoutHandler();
    waitOrThrow(auth->handleTokenInvalid("reason"));
    EXPECT_EQ(auth->session(), AuthState{});
    EXPECT_FALSE(api->appToken());
    EXPECT_TRUE(logged("I 执行登出，清除认证状态"));
    if (installed) {
      // The whole list is compared: the handler's failure is the one line logged with a stack.
      EXPECT_EQ(stackedLines, std::vector<QString>{"E Token 失效完整登出清理失败，回退为清除认证状态: cleanup failed"});
    } else {
      EXPECT_TRUE(logged("W Token 失效完整登出处理器未设置，回退为清除认证状态"));
    }
  }
  lines.clear();
  waitOrThrow(auth->handleTokenInvalid("reason"));  // logged out, the client has no credentials
  EXPECT_TRUE(lines.empty());
}

// The handler fails, and then the fallback fails as well. Nothing is left to try, so the error
// goes to everyone waiting for the run: the direct caller and both requests.
TEST_F(AuthServiceTest, AFailingLogoutReachesEveryWaiterAndBothRequests) {
  answer("user-401", "GET", "/user/info", 401, refused("TOKEN_INVALID", "expired"));
  signIn(session("tok-A1", kNow + 30 * kDay));
  waitOrThrow(auth->initOnStartup());
  handlerGate.emplace();
  handlerThrows = true;  // the fallback clearing runs, and the root's action fails there
  onLogoutThrows = true;
  installLogoutHandler();
  // This call starts the run and stops at the gate; the two rejected requests then join it.
  auto direct = startProbe(auth->handleTokenInvalid("reason"));
  auto first = startProbe(api->getUserInfo());
  auto second = startProbe(api->getUserInfo());
  ASSERT_TRUE(spinUntil([&] { return backend.journal().size() == 2; }));
  spinUntil([] { return false; }, 300ms);  // both replies in, both waiting on the run
  EXPECT_FALSE(first.done() || second.done() || direct.done());
  handlerGate->complete();
  ASSERT_TRUE(spinUntil([&] { return first.done() && second.done() && direct.done(); }));
  EXPECT_TRUE(first.failed<std::runtime_error>());
  EXPECT_TRUE(second.failed<std::runtime_error>());
  // Both failures have this type, so it does not tell which one arrived. The single count in
  // logouts shows that the fallback got as far as the root's action.
  EXPECT_TRUE(direct.failed<std::runtime_error>());
  EXPECT_EQ(handlerRuns, 1);
  EXPECT_EQ(logouts, 1);
  // A failed run is finished too and must not stay marked as pending.
  EXPECT_FALSE(auth->invalidationPending());
}

TEST_F(AuthServiceTest, ALoginStoresTheExchangedTokenWithTheProfile) {
  AccountStandIn login = account;
  login.bearer = "login-TOKEN-9";
  login.renewedToken = "tok-NEW-7";
  addAccountRoutes(login);  // the exchange answers the login token
  AccountStandIn signedIn = account;
  signedIn.bearer = login.renewedToken;
  addAccountRoutes(signedIn);  // the profile answers the new app token
  signIn(AuthState{});
  const QString firstBase = baseUrl;
  int currentChecks = 0;
  const auto isCurrent = [&] {
    ++currentChecks;
    // From the first check on the configured address leads nowhere, so the profile can arrive only
    // if the login keeps the address it began with.
    baseUrl = "http://127.0.0.1:1/elsewhere";  // the endpoints change while the login runs
    return true;
  };
  // The expiry of 1 is far from the backend's value, so taking it over by mistake would show
  // below.
  const LoginTokenData data{.appToken = login.bearer, .expiresAt = 1, .siteCode = std::nullopt};
  const LoginTokenResult result = waitOrThrow(auth->loginWithToken(data, isCurrent));
  EXPECT_TRUE(result.succeeded());
  // The login asks three times whether it is still the current one: before storing the session,
  // before storing the profile and before reporting success.
  EXPECT_EQ(currentChecks, 3);
  EXPECT_EQ(routesHit(), (std::vector<std::string>{"account-refresh", "account-user-info"}));
  EXPECT_EQ(backend.journal()[0].request.header("authorization"), "Bearer login-TOKEN-9");
  EXPECT_EQ(api->apiBaseUrl(), firstBase);
  EXPECT_EQ(api->appToken(), QStringLiteral("tok-NEW-7"));
  const AuthState now = auth->session();
  EXPECT_EQ(now.userId, "10001");
  EXPECT_EQ(now.appToken, "tok-NEW-7");
  EXPECT_EQ(now.expiresAt, login.expiresAt) << "the expiry is the backend's, not the login data's";
  ASSERT_TRUE(now.userInfo);
  EXPECT_EQ(now.userInfo->email, account.email);
  EXPECT_EQ(storedText(), AuthStateNotifier::encode(now));
  // The log gives the length of the token, 13 characters for "login-TOKEN-9", in place of the
  // token.
  EXPECT_TRUE(logged("I 开始处理登录 Token: appToken=13, apiBaseUrl=" + firstBase));
  auth->notifyLoginSuccess();
  EXPECT_TRUE(logged("I 触发登录成功回调"));
  // Neither token may appear in the service's log, nor in the client's, which is searched in the
  // next loop.
  for (const QString& line : lines) {
    for (const char* secret : {"login-TOKEN-9", "tok-NEW-7"}) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  }
  for (const QString& line : apiLines) {
    for (const char* secret : {"login-TOKEN-9", "tok-NEW-7"}) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  }
}

// A failed exchange concerns the login token, not the session in use, so an existing session
// survives and the reason goes back in the result. The rows cover a reply with code and message,
// one without any error information, and a success that lacks the new token.
TEST_F(AuthServiceTest, AFailedExchangeKeepsTheSessionAndSaysWhy) {
  const struct {
    const char* name;
    int status;
    ScenarioJson reply;
    std::string message;
  } cases[] = {
      {"refused with 401", 401, refused("TOKEN_INVALID", "login expired"),
       "刷新 Token 请求失败：code=TOKEN_INVALID, message=login expired"},
      {"an empty object with 500", 500, ScenarioJson::object(), "刷新 Token 请求失败：响应中没有错误信息"},
      {"no app_token", 200, ok({{"user_id", "10001"}, {"expires_at", kNow}}), "刷新 Token 成功，但响应中没有 app_token"},
  };
  const AuthState before = session("tok-A1", kNow + 30 * kDay);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetBackend();
    answer("exchange", "POST", "/client-auth/refresh-app-token", c.status, c.reply);
    signIn(before);
    waitOrThrow(auth->initOnStartup());  // a 401 of the exchange must not reach the hook
    installLogoutHandler();
    const LoginTokenData data{.appToken = "login-1", .expiresAt = 0, .siteCode = std::nullopt};
    const LoginTokenResult result = waitOrThrow(auth->loginWithToken(data, [] { return true; }));
    EXPECT_EQ(result, (LoginTokenResult{.errorMessage = c.message, .superseded = false}));
    // The handler count stays at 0 through all rows, the 401 included: a rejected login token must
    // not log out the signed-in user.
    EXPECT_EQ(handlerRuns, 0);
    EXPECT_EQ(auth->session(), before);
  }
}

// A newer login can overtake this one at different points. Stopped at the first check, nothing is
// stored; stopped at the second, the session is already in place but the profile and the success
// are held back. Both end as superseded, without an error message.
TEST_F(AuthServiceTest, ASupersededLoginStoresNothingOrStopsShortOfSuccess) {
  AccountStandIn login = account;
  login.bearer = "login-1";
  login.renewedToken = "tok-NEW";
  addAccountRoutes(login);
  AccountStandIn signedIn = account;
  signedIn.bearer = "tok-NEW";
  addAccountRoutes(signedIn);
  const LoginTokenData data{.appToken = "login-1", .expiresAt = 0, .siteCode = std::nullopt};
  for (const int currentFor : {0, 1}) {  // checks that still say current
    SCOPED_TRACE(currentFor);
    signIn(AuthState{});
    int checks = 0;
    const LoginTokenResult result =
        waitOrThrow(auth->loginWithToken(data, [&] { return checks++ < currentFor; }));
    EXPECT_EQ(result, (LoginTokenResult{.errorMessage = std::nullopt, .superseded = true}));
    if (currentFor == 0) {
      EXPECT_EQ(auth->session(), AuthState{});
      EXPECT_TRUE(logged("I 登录 Token 已被新的回调取代，跳过认证状态写入"));
    } else {
      EXPECT_EQ(auth->session(), session("tok-NEW", login.expiresAt)) << "the new session stays, without the profile";
      EXPECT_TRUE(logged("I 登录 Token 已被新的回调取代，跳过用户信息写入"));
      EXPECT_TRUE(logged("I 登录 Token 已被新的回调取代，跳过认证成功结果"));
    }
  }
}

// The device details are needed before the exchange can be sent, so a failing query ends the login
// with an empty journal. The exception is turned into the result's message instead of being thrown
// to the caller.
TEST_F(AuthServiceTest, AFailingDeviceQueryIsTheLoginsError) {
  addAccountRoutes(account);
  signIn(AuthState{});
  device->fail = true;
  const LoginTokenData data{.appToken = "login-1", .expiresAt = 0, .siteCode = std::nullopt};
  const LoginTokenResult result = waitOrThrow(auth->loginWithToken(data, [] { return true; }));
  EXPECT_EQ(result.errorMessage, "处理登录 Token 失败：scutil could not be started: No such file or directory");
  EXPECT_TRUE(logged("E 处理登录 Token 失败: scutil could not be started: No such file or directory"));
  EXPECT_TRUE(backend.journal().empty());
}

TEST_F(AuthServiceTest, TheComputersNameComesFromTheToolAndItsFaultFailsTheLogin) {
  qirvo::test::TempDir dir;
  macos_tools::MacosToolsSandbox mac(dir.path() / "mac");
  // Sends the tool lookup to the sandbox, so the scripted scutil runs in place of the system's.
  qputenv("QIRVO_TOOL_ROOT", QByteArray::fromStdString(mac.root().string()));
  api->setDeviceIdentity({.installationId = []() -> QCoro::Task<QString> { co_return test::kInstallationIdForTests; },
                          .deviceInfo = std::make_shared<platform::ScutilDeviceInfo>(
                              std::make_shared<platform::ProcessCommandRunner>()),
                          .nameSources = {.hostName = [] { return QStringLiteral("host"); },
                                          .environment = [](const char*) { return std::nullopt; }}});
  AccountStandIn login = account;
  login.bearer = "login-1";
  addAccountRoutes(login);
  signIn(AuthState{});
  const LoginTokenData data{.appToken = "login-1", .expiresAt = 0, .siteCode = std::nullopt};
  mac.updateState([](macos_tools::json& s) { s["computerName"] = "  "; });
  // A name made of blanks counts as no name and does not fail the login; the next source, the host
  // name, is used instead.
  EXPECT_TRUE(waitOrThrow(auth->loginWithToken(data, [] { return true; })).succeeded());
  EXPECT_EQ(ScenarioJson::parse(backend.journal().at(0).request.body)["device_name"], "host") << "blanks: the host name";

  // A tool that cannot be started is treated differently from a blank name: there is no fallback
  // to the host name, and the login fails.
  mac.setStartable("scutil", false);
  const LoginTokenResult failed = waitOrThrow(auth->loginWithToken(data, [] { return true; }));
  // Removed before the ASSERT below, which leaves the function when it fails and would carry the
  // setting into later tests.
  qunsetenv("QIRVO_TOOL_ROOT");
  ASSERT_TRUE(failed.errorMessage);
  EXPECT_TRUE(failed.errorMessage->starts_with("处理登录 Token 失败：scutil could not be started")) << *failed.errorMessage;
  // Both entries come from the first login, its exchange and its profile request.
  EXPECT_EQ(backend.journal().size(), 2u) << "the failed login sent nothing";
}

// The profile request fails in both logins, yet they succeed. What happens to the stored profile
// depends on the user id: 777 replaced by 10001 drops it, the same id keeps it.
TEST_F(AuthServiceTest, AnotherAccountsProfileIsNotKept) {
  AccountStandIn login = account;
  login.bearer = "login-1";
  login.renewedToken = "tok-NEW";
  addAccountRoutes(login);  // no profile route for the new token: that request fails
  AuthState old = session("tok-OLD", kNow + 30 * kDay, "777");
  old.userInfo = profile("777", "old@example.invalid");
  signIn(old);
  const LoginTokenData data{.appToken = "login-1", .expiresAt = 0, .siteCode = std::nullopt};
  EXPECT_TRUE(waitOrThrow(auth->loginWithToken(data, [] { return true; })).succeeded());
  // The expected value has no profile, so the equality also proves that the old one is gone.
  EXPECT_EQ(auth->session(), session("tok-NEW", login.expiresAt, "10001"));

  // The same account logging in again keeps its profile until the new one comes.
  AuthState same = old;
  same.userId = "10001";
  signIn(same);
  EXPECT_TRUE(waitOrThrow(auth->loginWithToken(data, [] { return true; })).succeeded());
  EXPECT_EQ(auth->session().userInfo, old.userInfo);
}

// The logout falls between the stored session and the profile reply. The late profile must not
// bring back a session or write one to the store.
TEST_F(AuthServiceTest, AProfileArrivingAfterALogoutRevivesNothing) {
  AccountStandIn login = account;
  login.bearer = "login-1";
  login.renewedToken = "tok-NEW";
  addAccountRoutes(login);
  standins::ScenarioRoute slow{.name = "slow-profile", .match = {.method = "GET", .path = "/api/v2/user/info"}, .replies = {}};
  slow.replies.push_back(standins::ScriptedReply::json(200, standins::accountUserInfo(account)));
  slow.replies.back().delay = 400ms;
  backend.prependRoute(slow);
  signIn(AuthState{});
  const LoginTokenData data{.appToken = "login-1", .expiresAt = 0, .siteCode = std::nullopt};
  auto login1 = startProbe(auth->loginWithToken(data, [] { return true; }));
  // Two requests mean that the exchange is done and the profile request is open, the moment at
  // which the logout has to strike.
  ASSERT_TRUE(spinUntil([&] { return backend.journal().size() == 2; }));
  waitOrThrow(auth->clearAuthState());
  ASSERT_TRUE(spinUntil([&] { return login1.done(); }));
  EXPECT_EQ(auth->session(), AuthState{});
  EXPECT_EQ(storedText(), AuthStateNotifier::encode(AuthState{}));

  waitOrThrow(auth->updateUserInfo(profile("10001", "")));
  EXPECT_EQ(auth->session(), AuthState{}) << "nothing while logged out";
  signIn(session("tok-A1", kNow + 30 * kDay));
  // The same call works on a live session and changes the profile alone, leaving the token in
  // place.
  waitOrThrow(auth->updateUserInfo(profile("10001", "e")));
  EXPECT_EQ(auth->session().userInfo->email, "e");
  EXPECT_EQ(auth->session().appToken, "tok-A1");
}

// Start-up and resume both launch a check without making the caller wait, but differ on failure:
// start-up logs the error itself, resume passes it to the zone's error handler.
TEST_F(AuthServiceTest, StartUpAndResumeCheckInTheBackground) {
  addAccountRoutes(account);
  signIn(AuthState{});
  api->clearAuth();
  waitOrThrow(auth->initOnStartup());
  auth->checkTokenOnResume();
  // Gives a check that was wrongly started the chance to run before the journal is looked at.
  QCoreApplication::processEvents();
  EXPECT_TRUE(backend.journal().empty()) << "logged out: no check";

  // An expiry of 0 makes the check ask for a renewal at once, which is the step that the failing
  // device query breaks.
  storeSession(session("tok-A1", 0));
  restart();
  load();
  device->fail = true;  // the renewal cannot even be sent: the check fails
  // Returns normally although its check will fail; that error shows up later in the log, with a
  // stack.
  waitOrThrow(auth->initOnStartup());
  EXPECT_EQ(api->appToken(), QStringLiteral("tok-A1")) << "credentials given at once";
  EXPECT_EQ(api->apiBaseUrl(), baseUrl);
  ASSERT_TRUE(spinUntil([&] { return !stackedLines.empty(); }));
  EXPECT_EQ(stackedLines.front(),
            "E 启动期 Token 检查失败: scutil could not be started: No such file or directory");

  // A failing check on resume is not caught there: it reaches the guarded zone.
  std::vector<std::string> zone;
  const async::ErrorSink before = async::setZoneErrorHandler(
      [&zone](std::exception_ptr, const std::string& source) { zone.push_back(source); });
  auth->checkTokenOnResume();
  ASSERT_TRUE(spinUntil([&] { return !zone.empty(); }));
  // The temporary handler writes to a local variable of this test, so the former one is put back
  // as soon as the report has arrived.
  async::setZoneErrorHandler(before);
  EXPECT_EQ(zone, std::vector<std::string>{"AuthService.checkTokenOnResume"});

  device->fail = false;
  auth->checkTokenOnResume();
  // A single entry: the failed checks before had sent nothing, and this one sends the renewal.
  ASSERT_TRUE(spinUntil([&] { return backend.journal().size() == 1; }));
  ASSERT_TRUE(spinUntil([&] { return auth->session().appToken == account.renewedToken; }));
}

// While the stored session is still being read, nobody can say whether the user is signed in. The
// service throws in that time rather than answering "logged out", which a caller could take for
// the truth.
TEST_F(AuthServiceTest, ReadingTheSessionBeforeItIsLoadedIsAStateError) {
  restart();
  // The read is started inside the callback and its answer is held back, so the session stays in
  // the loading state until releaseHeld().
  ASSERT_TRUE(test::holdFirstReadOf(host, kStorageKey, [&] { container->read(authStateProvider); }));
  EXPECT_THROW(auth->isLoggedIn(), state::StateError);
  EXPECT_THROW(waitOrThrow(auth->checkTokenStatus()), state::StateError);
  host.releaseHeld();
  load();
  // The store had no entry, so once loading is over the answer is a plain false.
  EXPECT_FALSE(auth->isLoggedIn());
}

}  // namespace
}  // namespace qirvo::account
