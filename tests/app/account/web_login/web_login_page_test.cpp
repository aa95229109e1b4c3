// The web login page's state over a fake web view: its start and failure to
// start, the content check with its reload series, the login links, the
// system-browser login and the page's removal.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "app/account/view/web_login_page.h"
#include "app/l10n/messages.h"
#include "app/services/external_url/external_url.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "tests/app/account/account_log.h"
#include "tests/app/account/web_login/fake_web_login_runtime.h"
#include "tests/app/account/web_login/web_login_page_rig.h"

namespace qirvo::account {
namespace {

using namespace std::chrono_literals;
using test::blankSnapshot;
using test::shownSnapshot;
using Result = LoginFromUrlResult;
using Type = LoginFromUrlResultType;
using test::kLoginUrl;
using test::PageRig;

class WebLoginPageTest : public ::testing::Test {
 protected:
  // The log is shared between tests, and the exact counts below would otherwise include earlier
  // lines.
  void SetUp() override { test::clearLog(); }
  PageRig rig;
  const l10n::Messages m{};
};

TEST_F(WebLoginPageTest, StartsTheViewAndLoadsTheLoginUrlUnchanged) {
  WebLoginPageState& page = rig.start();
  EXPECT_TRUE(rig.web->initialized);
  // Compared as a whole string, so decoding or re-encoding the %2F parts of the redirect would
  // fail here.
  EXPECT_EQ(rig.web->loads, std::vector<QString>{kLoginUrl});
  EXPECT_TRUE(page.ready());
  // Ready and loading hold together: the view has started, but no page has finished in it yet.
  EXPECT_TRUE(page.loading());
  EXPECT_EQ(page.displayTitle(), m.loginAccount());
  // A page without a title keeps the default one instead of blanking the bar.
  rig.web->callbacks.onTitle(std::nullopt);
  EXPECT_EQ(page.displayTitle(), m.loginAccount());
  rig.web->callbacks.onTitle(QStringLiteral("Sign in"));
  EXPECT_EQ(page.displayTitle(), QStringLiteral("Sign in"));
  // Progress from the view is capped: 140 is shown as 100.
  rig.web->callbacks.onProgress(140);
  EXPECT_EQ(page.progress(), 100);
}

TEST_F(WebLoginPageTest, AViewThatCannotStartOffersOnlyTheSystemBrowser) {
  rig.web->failInitialize = "no GPU";
  rig.isTV = true;
  WebLoginPageState& page = rig.start();
  EXPECT_FALSE(page.ready());
  EXPECT_FALSE(page.loading());
  EXPECT_FALSE(page.canRefresh());
  EXPECT_EQ(page.errorText(), m.cannotInitBrowser());
  // Only one action is left, so the last index is 0 and a request for index 1 is pulled back to
  // it; otherwise the TV focus would sit on a button that is not there.
  EXPECT_EQ(page.errorActionLastIndex(), 0);
  page.setErrorActionIndex(1);
  EXPECT_EQ(page.errorActionIndex(), 0);
  EXPECT_EQ(test::logCount(QStringLiteral("初始化 WebView 失败: ")), 1);
  // After the failed start nothing may be loaded into the view.
  EXPECT_TRUE(rig.web->loads.empty());
}

TEST_F(WebLoginPageTest, ABlankPageReloadsThreeTimesThenFailsAndRefreshStartsAnew) {
  WebLoginPageState& page = rig.start();
  // Rounds one to three each cause exactly one reload and one log line with that round's number,
  // and no error is shown while the series is running.
  for (int i = 1; i <= 3; ++i) {
    rig.finishPage(blankSnapshot());
    EXPECT_EQ(rig.web->reloads, i);
    EXPECT_EQ(test::logCount(QStringLiteral("自动重新加载 (第 %1 次)").arg(i)), 1);
    EXPECT_FALSE(page.hasError());
  }
  // The fourth blank page in a row finds the series used up, so the reload count stays at 3 and
  // the error appears. Refresh must stay available, as it is the way out.
  rig.finishPage(blankSnapshot());
  EXPECT_EQ(rig.web->reloads, 3);
  EXPECT_EQ(page.errorText(), m.webLoginLoadFailedRetryHint());
  EXPECT_TRUE(page.canRefresh());
  EXPECT_FALSE(page.loading());
  EXPECT_EQ(test::logCount(QStringLiteral("已达到最大重试次数")), 1);

  // The user's refresh is itself the view's fourth reload and starts a new series. The next blank
  // page therefore reloads for the fifth time, yet counts as 1 in the new series.
  page.refreshPressed();
  rig.time.flush();
  EXPECT_EQ(rig.web->reloads, 4);
  EXPECT_FALSE(page.hasError());
  rig.finishPage(blankSnapshot());
  EXPECT_EQ(rig.web->reloads, 5);
  EXPECT_EQ(page.recovery().reloadCount, 1);
}

TEST_F(WebLoginPageTest, TheCheckWaits800MsAndAnUnreadableSnapshotChangesNothing) {
  WebLoginPageState& page = rig.start();
  // Queued by hand because finishPage() would skip straight over the 800 ms that this test
  // measures.
  rig.web->snapshots.push_back(blankSnapshot());
  rig.web->callbacks.onPageStarted();
  rig.web->callbacks.onPageFinished();
  rig.time.advance(799ms);
  // The snapshot is still in the queue, which shows that the page has not been looked at before
  // the delay is over.
  EXPECT_EQ(rig.web->snapshots.size(), 1u);
  rig.time.advance(1ms);
  EXPECT_EQ(rig.web->reloads, 1);

  // No snapshot can be read this time. That is neither blank nor shown content, so it causes no
  // reload and no error, only a log line.
  rig.finishPage(std::nullopt);
  EXPECT_EQ(rig.web->reloads, 1);
  EXPECT_FALSE(page.hasError());
  EXPECT_EQ(test::logCount(QStringLiteral("检查页面内容失败: ")), 1);

  rig.finishPage(shownSnapshot());
  // The earlier blank page had raised the count to 1; visible content sets it back.
  EXPECT_EQ(page.recovery().reloadCount, 0);
  EXPECT_EQ(test::logCount(QStringLiteral("页面可见内容检查通过")), 1);
}

TEST_F(WebLoginPageTest, ACheckOfAGonePageDoesNothing) {
  rig.start();
  rig.web->snapshots.push_back(blankSnapshot());
  rig.web->callbacks.onPageFinished();
  // The check's timer is already running here. When it fires, the page must not even take the
  // snapshot, let alone reload.
  rig.page->dispose();
  rig.time.advance(800ms);
  EXPECT_EQ(rig.web->snapshots.size(), 1u);
  EXPECT_EQ(rig.web->reloads, 0);
}

TEST_F(WebLoginPageTest, RecentErrorsAreLoggedAsWarnings) {
  rig.start();
  // The content itself is fine, which shows that the page's errors are logged even when the check
  // passes.
  WebLoginPageSnapshot s = shownSnapshot();
  s.recentErrors = {QStringLiteral("{\"type\":\"error\"}")};
  rig.finishPage(s);
  EXPECT_EQ(test::logCount(QStringLiteral("[WEBVIEW] Mobile WebView: 页面诊断错误 ")), 1);
}

TEST_F(WebLoginPageTest, OnlyAppLinksAreTakenOverAndNoTokenIsLogged) {
  WebLoginPageState& page = rig.start();
  // False leaves the address to the web view. A foreign scheme such as foo:bar is not taken over
  // either, and neither address starts a login.
  EXPECT_FALSE(rig.web->callbacks.isAppLink(QStringLiteral("https://site/next")));
  EXPECT_FALSE(rig.web->callbacks.isAppLink(QStringLiteral("foo:bar")));
  EXPECT_TRUE(rig.logins.empty());
  EXPECT_TRUE(rig.web->callbacks.isAppLink(QStringLiteral("qirvo:///login?token=A%2BB")));
  rig.time.flush();
  // The login gets the link exactly as it came, with %2B still encoded, while the log must not
  // contain that token.
  EXPECT_EQ(rig.logins, std::vector<QString>{QStringLiteral("qirvo:///login?token=A%2BB")});
  EXPECT_TRUE(page.processing());
  EXPECT_EQ(page.overlayMode(), 0);
  EXPECT_TRUE(page.inputBlocked());
  EXPECT_FALSE(page.canGoBack());
  EXPECT_EQ(test::logCount(QStringLiteral("A%2BB")), 0);
  EXPECT_EQ(test::logCount(QStringLiteral("收到登录回调: ")), 1);
  rig.answerLogin(0, Result{Type::success, std::nullopt});
  EXPECT_EQ(rig.popsToFirst, 1);
  // Success keeps the page in processing, so its overlay stays up while the navigator is told to
  // go back to the first page.
  EXPECT_TRUE(page.processing());
}

TEST_F(WebLoginPageTest, OnlyTheLatestOfTwoLinksActs) {
  WebLoginPageState& page = rig.start();
  rig.web->callbacks.isAppLink(QStringLiteral("qirvo:///login?token=one"));
  // Arrives while the first login is still waiting and takes over from it.
  rig.web->callbacks.isAppLink(QStringLiteral("qirvo:///login?token=two"));
  rig.time.flush();
  // This failure would normally show a message and end processing, but it belongs to the older
  // link and so changes nothing.
  rig.answerLogin(0, Result{Type::authFailed, std::nullopt});
  EXPECT_TRUE(page.processing());
  EXPECT_TRUE(rig.messages.empty());
  rig.answerLogin(1, Result{Type::authFailed, QStringLiteral("expired")});
  EXPECT_FALSE(page.processing());
  // The reason given by the service goes on a second line under the general message.
  EXPECT_EQ(rig.messages, std::vector<QString>{m.loginFailedTokenError() + QStringLiteral("\nexpired")});
}

TEST_F(WebLoginPageTest, FailedLinksShowTheirMessage) {
  struct Row {
    Result result;
    bool connectionFailure;
    std::optional<QString> message;
  };
  // The same siteCodeFailed result gives two different messages depending on the connection flag.
  // A superseded login has no message, because a newer one has taken its place.
  const std::vector<Row> rows{
      {{Type::invalidToken, std::nullopt}, false, m.loginFailedParseError()},
      {{Type::siteCodeFailed, std::nullopt}, false, m.siteCodeFailed()},
      {{Type::siteCodeFailed, std::nullopt}, true, m.remoteConfigConnectionFailedNotice()},
      {{Type::superseded, std::nullopt}, false, std::nullopt},
  };
  for (const Row& row : rows) {
    PageRig r;
    r.connectionFailure = row.connectionFailure;
    r.start();
    r.web->callbacks.isAppLink(QStringLiteral("qirvo:///login?token=x"));
    r.time.flush();
    r.answerLogin(0, row.result);
    // Processing ends for each of these results, the silent one included; otherwise the overlay
    // would block the page for good.
    EXPECT_FALSE(r.page->processing());
    if (row.message) EXPECT_EQ(r.messages, std::vector<QString>{*row.message});
    else EXPECT_TRUE(r.messages.empty());
  }
}

TEST_F(WebLoginPageTest, AThrowingLoginShowsLoginFailedAndAClosedPageNothing) {
  WebLoginPageState& page = rig.start();
  rig.web->callbacks.isAppLink(QStringLiteral("qirvo:///login?token=x"));
  rig.time.flush();
  // The login fails by exception here instead of by result; the page must still leave processing
  // and show a message.
  rig.loginResults.at(0).completeError(std::make_exception_ptr(std::runtime_error("boom")));
  rig.time.flush();
  EXPECT_FALSE(page.processing());
  EXPECT_EQ(rig.messages, std::vector<QString>{m.loginFailed()});
  EXPECT_EQ(test::logCount(QStringLiteral("处理登录回调失败: ")), 1);

  rig.web->callbacks.isAppLink(QStringLiteral("qirvo:///login?token=y"));
  rig.time.flush();
  page.dispose();
  // After disposal even a login link is no longer taken over, and the answer to the login still
  // waiting adds no message to the one from the first failure.
  EXPECT_FALSE(rig.web->callbacks.isAppLink(QStringLiteral("qirvo:///login?token=z")));
  rig.answerLogin(1, Result{Type::authFailed, std::nullopt});
  EXPECT_EQ(rig.messages.size(), 1u);
  EXPECT_EQ(rig.popsToFirst, 0);
}

TEST_F(WebLoginPageTest, SystemBrowserWaitsUntilTheLoginArrives) {
  WebLoginPageState& page = rig.start();
  page.systemBrowserPressed();
  rig.time.flush();
  ASSERT_EQ(rig.opened.size(), 1u);
  EXPECT_EQ(rig.opened[0].toString(), QStringLiteral("http://127.0.0.1:9/login?desktop_callback_nonce=n"));
  EXPECT_TRUE(page.waitingExternalBrowser());
  EXPECT_EQ(page.overlayMode(), 1);
  // Waiting for the browser shows overlay 1 but still lets the user go back, unlike processing a
  // link, which blocks it.
  EXPECT_TRUE(page.canGoBack());
  // The listener must keep running, since the browser's login has yet to come back through it.
  EXPECT_EQ(rig.serverStops, 0);
  // The app has begun loading, so the wait is over and the overlay changes from mode 1 to mode 0.
  page.setAppLoading(true);
  EXPECT_FALSE(page.waitingExternalBrowser());
  EXPECT_EQ(page.overlayMode(), 0);
}

TEST_F(WebLoginPageTest, CloseStopsTheListenerAndPops) {
  WebLoginPageState& page = rig.start();
  page.systemBrowserPressed();
  rig.time.flush();
  // Closing during the wait has to stop the listener as well as leave the page, each exactly once.
  page.closePressed();
  rig.time.flush();
  EXPECT_FALSE(page.waitingExternalBrowser());
  EXPECT_EQ(rig.serverStops, 1);
  EXPECT_EQ(rig.pops, 1);
}

TEST_F(WebLoginPageTest, ABrowserThatCannotOpenStopsTheListener) {
  enum class Way { cannotOpen, openedNothing, throws, refused, canOpenThrows };
  // Each way breaks one step and leaves the other at its default of true. All five must end alike:
  // no waiting, one stop of the listener and one message.
  for (Way way : {Way::cannotOpen, Way::openedNothing, Way::throws, Way::refused, Way::canOpenThrows}) {
    test::clearLog();
    PageRig r;
    if (way == Way::cannotOpen) r.canOpen = [](QUrl) -> QCoro::Task<bool> { co_return false; };
    if (way == Way::canOpenThrows)
      r.canOpen = [](QUrl) -> QCoro::Task<bool> { throw std::runtime_error("channel closed"); co_return false; };
    if (way == Way::openedNothing) r.open = [](QUrl) -> QCoro::Task<bool> { co_return false; };
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // exception arrives at the caller's co_await and not at the call itself.
    if (way == Way::throws) r.open = [](QUrl) -> QCoro::Task<bool> { throw std::runtime_error("launcher died"); co_return false; };
    if (way == Way::refused)
      r.open = [](QUrl) -> QCoro::Task<bool> { throw services::ExternalUrlRefusedError("file"); co_return false; };
    WebLoginPageState& page = r.start();
    page.systemBrowserPressed();
    r.time.flush();
    EXPECT_FALSE(page.waitingExternalBrowser()) << int(way);
    EXPECT_EQ(r.serverStops, 1) << int(way);
    EXPECT_EQ(r.messages, std::vector<QString>{m.cannotOpenBrowser()}) << int(way);
    if (way == Way::throws) {
      EXPECT_EQ(test::logCount(QStringLiteral("Open external browser failed: ")), 1);
    }
    // A refused address is told apart from a launcher that broke: the user sees the same message,
    // but the log line differs.
    if (way == Way::refused) {
      EXPECT_EQ(test::logCount(QStringLiteral("cannot open")), 1);
    }
  }
}

TEST_F(WebLoginPageTest, ABrowserAnswerForAGonePageOnlyStopsTheListener) {
  async::Completer<bool> answer;
  rig.canOpen = [&answer](QUrl) -> QCoro::Task<bool> {
    auto f = answer.future();
    co_return co_await f;
  };
  WebLoginPageState& page = rig.start();
  page.systemBrowserPressed();
  rig.time.flush();
  page.dispose();
  // Disposal may stop the listener by itself, so its count is remembered and the late answer is
  // measured as one more stop.
  const int stopsAtDispose = rig.serverStops;
  // The page was waiting in canOpen with the listener already started, so the resumed call must
  // still stop it, but may neither show a message nor open anything.
  answer.complete(false);
  rig.time.flush();
  EXPECT_EQ(rig.serverStops, stopsAtDispose + 1);
  EXPECT_TRUE(rig.messages.empty());
  EXPECT_TRUE(rig.opened.empty());
}

TEST_F(WebLoginPageTest, DisposingLogsAFailingRuntimeAndStillStopsTheListener) {
  rig.web->failDispose = "renderer gone";
  rig.start();
  // Destroying the page is enough to dispose the runtime. The error it throws is caught and
  // logged, so the listener is still stopped; the flush below lets that asynchronous stop run
  // after the page is gone.
  rig.page.reset();
  rig.time.flush();
  EXPECT_EQ(rig.web->disposes, 1);
  EXPECT_EQ(rig.serverStops, 1);
  EXPECT_EQ(test::logCount(QStringLiteral("WebView runtime dispose failed: ")), 1);
}

TEST_F(WebLoginPageTest, StartingStateOfThePage) {
  rig.noRuntime = true;
  // Built but not started, so these are the values that the first drawing would see: loading is
  // already true although the view is not ready.
  auto page = std::make_unique<WebLoginPageState>(rig.deps());
  EXPECT_FALSE(page->ready());
  EXPECT_TRUE(page->loading());
  EXPECT_TRUE(page->canRefresh());
  EXPECT_FALSE(page->processing());
  EXPECT_FALSE(page->waitingExternalBrowser());
  EXPECT_EQ(page->progress(), 0);
  EXPECT_EQ(page->loginAttempt(), 0);
  EXPECT_EQ(page->focusArea(), WebLoginPageState::FocusArea::web);
  EXPECT_EQ(page->appBarIndex(), 0);
  EXPECT_EQ(page->errorActionIndex(), 0);
  EXPECT_EQ(page->recovery().maxReloads, 3);
  EXPECT_EQ(page->recovery().reloadCount, 0);
  // No overlay at all is -1, since 0 stands for processing and 1 for waiting on the browser.
  EXPECT_EQ(page->overlayMode(), -1);
}

TEST_F(WebLoginPageTest, TvInjectsItsScriptAfterAPassedCheck) {
  rig.isTV = true;
  rig.start();
  // A blank page leads to a reload, which would throw away an injected script, so nothing is
  // injected until a check has passed.
  rig.finishPage(blankSnapshot());
  EXPECT_TRUE(rig.web->scripts.empty());
  rig.finishPage(shownSnapshot());
  ASSERT_EQ(rig.web->scripts.size(), 1u);
  EXPECT_TRUE(rig.web->scripts[0].contains(QLatin1String("__tvDpadInjected")));
  EXPECT_EQ(test::logCount(QStringLiteral("TV D-pad 导航脚本已注入")), 1);
}

}  // namespace
}  // namespace qirvo::account
