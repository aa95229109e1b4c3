// What the user is shown for the login of an incoming link.
#include <gtest/gtest.h>

#include "app/l10n/messages.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "tests/app/account/login/login_rig.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;
using test::kAppToken;
using test::kLoginToken;
using Kind = LoginCallbackPresenter::Feedback::Kind;
using T = LoginFromUrlResultType;

// Checks what a login outcome shows the user, at two depths. The table test hands finished results
// straight to feedbackFor, while the others send a link through presentLoginFromUrl, so the rig's
// login service produces the result and the recording dialog presenter keeps what was shown. The
// rig's scripted site-code answers and the published remote config state steer which feedback is
// chosen. The presenter comes out of the rig's container, so both reach it as they would through
// the providers.
class LoginCallbackPresenterTest : public ::testing::Test, public test::LoginRig {
 protected:
  std::shared_ptr<LoginCallbackPresenter> presenterUnderTest() {
    return container->read(loginCallbackPresenterProvider);
  }
  // Publishes a complete default state with just this flag changed, so passing false also undoes
  // an earlier true and the table rows don't depend on their order.
  void configServiceUnreachable(bool failed) {
    state::RemoteConfigState s = state::defaultRemoteConfigState();
    s.hasConnectionFailure = failed;
    container->readNotifier(services::remoteConfigStateStoreProvider)->publish(s);
  }
};

// An empty Feedback means nothing is shown, even when the result carries a message. The
// unreachable flag replaces the text for a failed site code only: the exchange row sets it too and
// keeps its own dialog, with "HTTP 401" on a second line.
TEST_F(LoginCallbackPresenterTest, EachResultHasItsFeedback) {
  const struct {
    const char* name;
    LoginFromUrlResult result;
    bool unreachable;
    LoginCallbackPresenter::Feedback feedback;
  } cases[] = {
      {"success", {T::success, "ignored"}, false, {}},
      {"superseded", {T::superseded, "ignored"}, false, {}},
      {"site code", {T::siteCodeFailed, "not shown"}, false,
       {Kind::message, "", "Site code verification failed, please try again"}},
      {"site code, service unreachable", {T::siteCodeFailed, std::nullopt}, true,
       {Kind::message, "",
        "Unable to connect to the configuration service right now. Some login features may be unavailable. Check "
        "your network and try again."}},
      {"invalid token", {T::invalidToken, std::nullopt}, false,
       {Kind::dialog, "Login failed", "Login failed: Unable to parse login information"}},
      {"invalid token with message", {T::invalidToken, "登录回调 URL 缺少 token 参数"}, false,
       {Kind::dialog, "Login failed", "Login failed: Unable to parse login information\n登录回调 URL 缺少 token 参数"}},
      {"exchange failed", {T::authFailed, "HTTP 401"}, true,
       {Kind::dialog, "Login failed", "Login failed: Unable to get valid Token\nHTTP 401"}},
  };
  // Created before any state is published, so the rows pass only if feedbackFor looks at the
  // current state on each call.
  const auto subject = presenterUnderTest();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configServiceUnreachable(c.unreachable);
    EXPECT_EQ(subject->feedbackFor(c.result), c.feedback);
  }
}

TEST_F(LoginCallbackPresenterTest, AFailedLoginOpensTheDialogWithoutWaitingForIt) {
  const LoginFromUrlResult result = waitOrThrow(presenterUnderTest()->presentLoginFromUrl("qirvo:///login?token="));
  EXPECT_EQ(result, (LoginFromUrlResult{T::invalidToken, "登录回调 URL 缺少 token 参数"}));
  ASSERT_EQ(presenter->confirms.size(), 1u);  // still open: nobody awaited it
  EXPECT_EQ(presenter->confirms[0].title, "Login failed");
  EXPECT_EQ(presenter->confirms[0].message,
            "Login failed: Unable to parse login information\n登录回调 URL 缺少 token 参数");
  EXPECT_EQ(presenter->confirms[0].confirmLabel, std::nullopt);
  presenter->answerConfirm(false);
  EXPECT_TRUE(presenter->messages.empty());
  // The presenter's own line, then the service's.
  EXPECT_EQ(test::logCount("[LOGIN] 收到登录回调 URL"), 2);
}

TEST_F(LoginCallbackPresenterTest, ASiteCodeFailureIsAMessageAndSuccessShowsNothing) {
  endpoints.showSiteCodeInput = true;
  // One refusal is scripted. The first login uses it up; the second, with the same link, finds the
  // queue empty and the setter answers true.
  siteAnswers = {false};
  const QString link = qlink(kLoginToken, "B");
  EXPECT_EQ(waitOrThrow(presenterUnderTest()->presentLoginFromUrl(link)).type, T::siteCodeFailed);
  EXPECT_EQ(presenter->messages, std::vector<QString>{"Site code verification failed, please try again"});

  // Dropped so that the emptiness check below speaks for the second login alone.
  presenter->messages.clear();
  EXPECT_EQ(waitOrThrow(presenterUnderTest()->presentLoginFromUrl(link)).type, T::success);
  EXPECT_TRUE(presenter->messages.empty());
  EXPECT_TRUE(presenter->confirms.empty());
  EXPECT_TRUE(auth->isLoggedIn());
}

TEST_F(LoginCallbackPresenterTest, AFailingPresenterReachesTheCaller) {
  endpoints.showSiteCodeInput = true;
  siteAnswers = {false};
  // The refused site code is what makes the presenter show a message, and showing it is the call
  // that fails.
  presenter->failWith = "overlay gone";
  EXPECT_THROW(waitOrThrow(presenterUnderTest()->presentLoginFromUrl(qlink(kLoginToken, "B"))), std::runtime_error);
}

}  // namespace
}  // namespace qirvo::account
