// The account page's deletion: the dialog, the request of the setting, the
// logout after a deletion, and what the page shows while it is still shown.
#include <gtest/gtest.h>

#include "app/account/account_deletion.h"
#include "app/account/view/account_page.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/services/api/api_providers.h"
#include "tools/standins/http/backend_scenario.h"
#include "tests/app/account/logout/logout_rig.h"
#include "tests/support/async_probe.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;
using qirvo::test::spinUntil;

// Expected twice: as the text the page shows and as the message of the reply the request itself
// returns, so the page passes that message through.
const char* const kUnsupported = "Account deletion is not available here; please contact support";

// The page over a signed-in rig whose deletion request is `request`.
class PageRig : public test::LogoutRig {
 public:
  // The base is built before request_, so the override captures this and reads the field later,
  // when the provider is first asked. Reading it while the base is being built would be too early.
  explicit PageRig(AccountDeletionRequest request)
      : LogoutRig({services::apiClientProvider.overrideWith([this](state::Ref&) { return api; }),
                   accountDeletionRequestProvider.overrideWith([this](state::Ref&) { return request_; }),
                   logoutUseCaseProvider.overrideWith([this](state::Ref&) { return logout; })}),
        request_(std::move(request)) {
    l10n::Messages::load(l10n::Locale("en"));
  }

  // Runs the deletion; the dialog is answered as the view would close it.
  void deleteWith(std::optional<QVariant> dialogAnswer, std::function<void()> beforeAnswer = {}) {
    // The page lives in this call, so the task must be finished before the function returns; the
    // wait below sees to that.
    AccountPage page(*container, screen);
    auto run = qirvo::test::startProbe(page.deleteAccount());
    // Exactly one dialog, and it is shown before anything is awaited.
    ASSERT_EQ(presenter->dialogs.size(), 1u);
    // Runs with the dialog open and the task suspended, the moment at which a test can make the
    // page leave.
    if (beforeAnswer) beforeAnswer();
    presenter->answerDialog(std::move(dialogAnswer));
    ASSERT_TRUE(spinUntil([&] { return run.done(); }));
    run.value();  // never fails toward the page
  }
  // Routes in the order they were hit, so comparing the list checks what was sent, how often and
  // in which order.
  std::vector<std::string> routesHit() const {
    std::vector<std::string> out;
    for (const auto& e : backend.journal()) out.push_back(e.route);
    return out;
  }

 private:
  AccountDeletionRequest request_;
};

const AccountDeletionRequest kStandInRequest{"POST", "/user/delete-account"};

// A row passes when the routes, the login state, the cleared data and the shown texts all fit.
// With cancel, nothing is sent and nothing shown. With a refusal, one request goes out and the
// user stays signed in.
TEST(AccountPageTest, OnlyAConfirmedAndReportedDeletionLogsOut) {
  const struct {
    const char* name;
    // An empty request stands for a build without the setting: even a confirmed deletion then
    // sends nothing and shows the unsupported text.
    AccountDeletionRequest request;
    // No value means that the dialog was closed without a choice, which must count as a cancel.
    std::optional<QVariant> answer;
    std::optional<standins::ScenarioJson> reply;  // none: the stand-in's own route
    std::vector<std::string> routes;
    bool loggedOut;
    // A refusal shows the server's message; when that is empty, the page falls back to its own
    // text.
    std::vector<QString> shown;
  } cases[] = {
      {"cancel", kStandInRequest, QVariant(false), std::nullopt, {}, false, {}},
      {"closed", kStandInRequest, std::nullopt, std::nullopt, {}, false, {}},
      {"deleted", kStandInRequest, QVariant(true), std::nullopt, {"account-delete"}, true, {"Account deleted"}},
      {"refused", kStandInRequest, QVariant(true),
       standins::ScenarioJson{{"success", false}, {"code", "DENIED"}, {"msg", "m"}}, {"refused"}, false, {"m"}},
      {"refused without a text", kStandInRequest, QVariant(true),
       standins::ScenarioJson{{"success", false}, {"code", "DENIED"}, {"msg", ""}}, {"refused"}, false,
       {"Deletion failed, please try again later"}},
      {"no request set", AccountDeletionRequest{}, QVariant(true), std::nullopt, {}, false, {kUnsupported}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRig rig(c.request);
    if (c.reply) rig.answer("refused", "POST", "/user/delete-account", 200, *c.reply);
    rig.deleteWith(c.answer);
    EXPECT_EQ(rig.routesHit(), c.routes);
    EXPECT_EQ(rig.auth->isLoggedIn(), !c.loggedOut);
    // Being signed out and having the stored data cleared go together: a refused deletion must
    // leave both untouched.
    EXPECT_EQ(rig.everythingCleared(), c.loggedOut);
    EXPECT_EQ(rig.overlay.texts(), c.shown);
    // A refusal is an ordinary answer and writes no [USER] line; the next test has the failure
    // that does.
    EXPECT_EQ(test::logCount("[USER]"), 0);
  }
}

// The server deletes the account, then the logout throws. The page catches that, so deleteWith
// sees no error. The log line is written in both rounds, but the text is shown just when the page
// is still mounted.
TEST(AccountPageTest, AFailedLogoutShowsTheFailureWhileThePageIsShown) {
  for (bool pageGone : {false, true}) {
    SCOPED_TRACE(pageGone);
    PageRig rig(kStandInRequest);
    rig.auth->setOnLogout([]() -> QCoro::Task<void> { throw std::runtime_error("root gone"); });
    // The flag changes while the dialog is open, so the page is already gone when the deletion and
    // the logout run.
    rig.deleteWith(QVariant(true), [&] { rig.screen->isMounted = !pageGone; });
    EXPECT_EQ(test::logCount("[USER] 注销账号失败: root gone"), 1);
    EXPECT_EQ(rig.overlay.texts(),
              pageGone ? std::vector<QString>{} : std::vector<QString>{"Deletion failed, please try again later"});
  }
}

// The text is split at blanks and must give two parts, the second starting with a slash. The
// method is put in capitals: " delete  /user/account " gives DELETE and /user/account. Three
// parts, a missing method or a path without a slash give the empty request, never a half-filled
// one.
TEST(AccountDeletionTest, TheRequestSettingIsAMethodAndAPath) {
  const struct {
    const char* text;
    AccountDeletionRequest request;
  } cases[] = {
      {"POST /user/delete-account", {"POST", "/user/delete-account"}},
      {" delete  /user/account ", {"DELETE", "/user/account"}},
      {"POST user/delete", {}},
      {"/user/delete", {}},
      {"POST /a /b", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const AccountDeletionRequest parsed = AccountDeletionRequest::parse(QString::fromUtf8(c.text));
    EXPECT_EQ(parsed, c.request);
    // The expected method tells whether the row is a valid one, since the invalid rows expect an
    // empty request.
    EXPECT_EQ(parsed.isSet(), !c.request.method.isEmpty());
  }
}

// Both replies are made on the client's side, which the empty journal shows: first for a missing
// request, then for missing credentials.
TEST(AccountDeletionTest, WithoutARequestNothingIsSent) {
  test::LogoutRig rig;
  const services::ApiEnvelopeHead reply = waitOrThrow(deleteAccount(*rig.api, AccountDeletionRequest{}));
  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.code, "UNSUPPORTED");
  EXPECT_EQ(reply.msg, kUnsupported);
  EXPECT_TRUE(rig.backend.journal().empty());

  // Now the request is set and the credentials are gone, so NO_AUTH can come from nothing else.
  rig.api->clearAuth();
  const services::ApiEnvelopeHead signedOut = waitOrThrow(deleteAccount(*rig.api, kStandInRequest));
  EXPECT_EQ(signedOut.code, "NO_AUTH");
  EXPECT_TRUE(rig.backend.journal().empty());
}

// The scenario the stand-in backend serves for a run by hand: a login link's
// token is exchanged, the profile read, and the account deleted.
TEST(LinkLoginScenarioTest, TheScenarioFileServesTheLinkLoginAndTheDeletion) {
  test::LogoutRig rig;
  // The rig starts with credentials in the client. Without this the deletion at the end could
  // succeed with those instead of the ones the login brings.
  rig.api->clearAuth();
  rig.backend.setScenario(standins::loadScenarioFile(std::filesystem::path(QIRVO_SOURCE_DIR) /
                                                     "tools/standins/http/scenarios/link-login.json"));
  const QString refused = test::LoginRig::qlink("another-token");
  // The refused link comes first, and the route list below shows that no profile is read after a
  // refused exchange.
  EXPECT_EQ(waitOrThrow(rig.service->loginFromUrl(refused)).type, LoginFromUrlResultType::authFailed);
  const QString link = test::LoginRig::qlink("standin-login-token");
  EXPECT_EQ(waitOrThrow(rig.service->loginFromUrl(link)).type, LoginFromUrlResultType::success);
  EXPECT_EQ(rig.auth->session().appToken, "standin-app-token");
  const services::ApiEnvelopeHead deleted = waitOrThrow(deleteAccount(*rig.api, kStandInRequest));
  EXPECT_TRUE(deleted.success);
  EXPECT_EQ(deleted.msg, "Account deleted");
  std::vector<std::string> routes;
  for (const auto& e : rig.backend.journal()) routes.push_back(e.route);
  // The order is part of the check: the exchange gives the token, then the profile is read, and
  // the deletion comes last.
  EXPECT_EQ(routes, (std::vector<std::string>{"login-exchange-refused", "login-exchange", "account-user-info",
                                              "account-delete"}));
}

}  // namespace
}  // namespace qirvo::account
