// The states behind the QR dialogs and the phone's approval page, over
// scripted backend replies and fake time: the computer's session, polls and
// login; "Scan to Visit" and its refresh; the phone's scan, resolve, approve
// and reject; and the QR symbols themselves.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <deque>
#include <stdexcept>

#include "app/account/qml/qr_code.h"
#include "app/account/view/qr_login_view.h"
#include "app/account/view/qr_scan_approval.h"
#include "app/account/view/scan_to_visit_dialog.h"
#include "app/state/async/completer.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/fake_time.h"
#include "tests/app/account/account_log.h"
#include "tests/support/async_probe.h"
#include "tests/support/log_in_the_clear.h"

namespace qirvo::account {
namespace {

using namespace std::chrono_literals;
using services::ApiResponse;
using Status = QrLoginSessionStatus;
namespace qt = qirvo::test;

// Wraps data in a reply with success set, the shape a view needs before it reads data. Its
// counterpart below leaves success and data at their defaults and sets just code and msg, so a
// case can script a refusal in one call.
template <class T>
ApiResponse<T> ok(T data) {
  ApiResponse<T> r;
  r.success = true;
  r.data = std::move(data);
  return r;
}
template <class T>
ApiResponse<T> failed(std::string msg, std::string code = "E") {
  ApiResponse<T> r;
  r.code = std::move(code);
  r.msg = std::move(msg);
  return r;
}
QrLoginSession session(std::string token, std::string code) { return {std::move(token), std::move(code)}; }
// Builds one poll reply. Token data goes in only on request, so a test can send approved with a
// token to start a login, or consumed without one to reach the "Login failed" text. The email is
// likewise absent unless given, which selects the fallback line for a resolved status.
QrLoginPollResult poll(Status status, bool withToken = false, std::optional<std::string> email = std::nullopt) {
  QrLoginPollResult r;
  r.status = status;
  if (withToken) r.tokenData = LoginTokenData{"app-token", 1900000000, std::nullopt};
  r.resolvedUserMaskedEmail = std::move(email);
  return r;
}

// Every request waits until the test answers it.
struct ScriptedBackend {
  // The clock that both the view's timers and the delivery of replies run on, so no test here
  // waits in real time. It lives inside the backend, and a view built from deps() must not outlive
  // it.
  async::FakeTime time;
  // Open requests in the order they were made. answer() takes the oldest, so a test with two
  // creations in flight decides their fate strictly first in, first out.
  std::deque<async::Completer<ApiResponse<QrLoginSession>>> creates;
  std::deque<async::Completer<ApiResponse<QrLoginPollResult>>> polls;
  std::vector<QString> pollTokens;
  std::vector<LoginTokenData> logins;
  std::deque<async::Completer<LoginFromUrlResult>> loginResults;
  bool connectionFailure = false;
  int createCount = 0;

  // Builds the callbacks a view is constructed with. Each captures this, so the backend must stay
  // at the same address and live longer than any view using them. Every request callback first
  // records the call, then queues a completer and suspends on its future.
  QrLoginDependencies deps() {
    QrLoginDependencies d;
    d.createSession = [this]() -> QCoro::Task<ApiResponse<QrLoginSession>> {
      ++createCount;
      creates.emplace_back();
      // The future is taken into a local before suspending. answer() later pops the completer from
      // the deque, so the waiting coroutine must not reach back into the queue, and after the
      // co_await it touches nothing but its own frame.
      auto f = creates.back().future();
      co_return co_await f;
    };
    d.pollSession = [this](QString token) -> QCoro::Task<ApiResponse<QrLoginPollResult>> {
      pollTokens.push_back(token);
      polls.emplace_back();
      auto f = polls.back().future();
      co_return co_await f;
    };
    d.login = [this](LoginTokenData data) -> QCoro::Task<LoginFromUrlResult> {
      logins.push_back(data);
      loginResults.emplace_back();
      auto f = loginResults.back().future();
      co_return co_await f;
    };
    d.hasConnectionFailure = [this] { return connectionFailure; };
    // The aliasing constructor with an empty owner gives a shared_ptr that points at time but owns
    // nothing, so releasing it never deletes the member. The price is that it doesn't keep the
    // clock alive either.
    d.timers = std::shared_ptr<async::TimerFactory>(std::shared_ptr<void>(), &time);
    return d;
  }
  template <class C, class V>
  void answer(std::deque<C>& queue, V value) {
    // A fatal assertion returns from this helper only, not from the calling test. With nothing
    // queued the failure is recorded, no reply is sent, and the test runs on.
    ASSERT_FALSE(queue.empty());
    // Copied and popped before completing, because the resumed code may start another request and
    // push to the same queue. The flush afterwards lets the view's continuation run, so callers
    // can check its state on the very next line.
    C c = queue.front();
    queue.pop_front();
    c.complete(std::move(value));
    time.flush();
  }
};

class QrLoginViewTest : public ::testing::Test {
 protected:
  // The log is shared by the whole process, so lines left by an earlier test would spoil the exact
  // counts checked later.
  void SetUp() override { test::clearLog(); }
  // A shown dialog with its first code and polling started.
  std::unique_ptr<QrLoginViewState> shown(std::string token = "t1", std::string code = "qirvo://qr-login?sid=s1") {
    // Returned by pointer so that the test owns the view and destroys it before the fixture's
    // backend, which its callbacks point into. On return one creation has been answered, no poll
    // has been sent, and the first tick is two seconds away.
    auto view = std::make_unique<QrLoginViewState>(backend.deps());
    view->start();
    backend.answer(backend.creates, ok(session(token, code)));
    return view;
  }
  ScriptedBackend backend;
  qt::LogInTheClear clear_;
};

TEST_F(QrLoginViewTest, StartsCreatingThenShowsTheCodeAndPollsEveryTwoSecondsUntilClosed) {
  QrLoginViewState view(backend.deps());
  EXPECT_TRUE(view.creating());
  EXPECT_EQ(view.status(), Status::pending);
  EXPECT_EQ(view.generation(), 0);
  EXPECT_FALSE(view.refreshing() || view.polling() || view.loginInProgress());
  view.start();
  EXPECT_EQ(view.generation(), 1);
  backend.answer(backend.creates, ok(session("t1", "qirvo://qr-login?sid=s1")));
  EXPECT_FALSE(view.creating());
  EXPECT_EQ(view.qrCodeText(), "qirvo://qr-login?sid=s1");
  EXPECT_EQ(view.statusText(), "Scan this QR code with the Qirvo mobile app that is already logged in");

  // Connected after the first code is on show, so the counter sees only changes caused by polling.
  int redraws = 0;
  QObject::connect(&view, &QrLoginViewState::changed, [&redraws] { ++redraws; });
  // One millisecond short of the interval shows that there is no immediate poll and that the
  // period isn't shorter than two seconds.
  backend.time.advance(2s - 1ms);
  EXPECT_TRUE(backend.pollTokens.empty());
  backend.time.advance(1ms);
  ASSERT_EQ(backend.pollTokens, std::vector<QString>{"t1"});
  backend.time.advance(2s);
  EXPECT_EQ(backend.pollTokens.size(), 1u) << "a tick while a poll is in flight is skipped";
  // The first poll is still open here. Each round answers one poll and lets the next tick send
  // another, so five rounds on top of the first make six tokens, and the sixth poll stays open for
  // the check after closing.
  for (int i = 0; i < 5; ++i) {
    backend.answer(backend.polls, ok(poll(Status::pending)));
    backend.time.advance(2s);
  }
  EXPECT_EQ(backend.pollTokens.size(), 6u);
  EXPECT_EQ(redraws, 0) << "pending forever redraws nothing";

  view.dispose();
  EXPECT_FALSE(view.pollTimerRunning());
  // This answers the sixth poll, which was in flight when the view was disposed. An open view
  // would have turned expired on it.
  backend.answer(backend.polls, ok(poll(Status::expired)));
  EXPECT_EQ(view.status(), Status::pending) << "a reply after closing changes nothing";
  backend.time.advance(10s);
  EXPECT_EQ(backend.pollTokens.size(), 6u);
  EXPECT_EQ(backend.time.pendingTimerCount(), 0u);
}

TEST_F(QrLoginViewTest, ACreationThatFailsShowsItsMessageOrLoginFailedAndNoCode) {
  // Each row scripts its own reply because they don't share a shape: a refusal, a success with no
  // data, and an exception. An empty message counts the same as none and falls back to "Login
  // failed".
  const struct {
    const char* what;
    std::function<void(ScriptedBackend&)> reply;
    QString text;
  } cases[] = {
      {"a message", [](ScriptedBackend& b) { b.answer(b.creates, failed<QrLoginSession>("服务繁忙")); }, "服务繁忙"},
      {"an empty message", [](ScriptedBackend& b) { b.answer(b.creates, failed<QrLoginSession>("")); }, "Login failed"},
      {"success without data",
       [](ScriptedBackend& b) {
         ApiResponse<QrLoginSession> r;
         r.success = true;
         b.answer(b.creates, r);
       },
       "Login failed"},
      {"a throw",
       [](ScriptedBackend& b) {
         // answer() can only complete with a value, so the error is delivered by hand in the same
         // order: copy, pop, complete, flush.
         auto c = b.creates.front();
         b.creates.pop_front();
         c.completeError(std::make_exception_ptr(std::runtime_error("socket gone")));
         b.time.flush();
       },
       "Login failed"},
  };
  // One backend serves all rows. That works because each view makes a single creation and its row
  // answers it, leaving the queue empty for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::clearLog();
    QrLoginViewState view(backend.deps());
    view.start();
    c.reply(backend);
    EXPECT_FALSE(view.creating());
    EXPECT_FALSE(view.qrCodeText().has_value());
    EXPECT_EQ(view.statusText(), c.text);
    EXPECT_FALSE(view.pollTimerRunning());
  }
  // The log is cleared at the start of each round, so after the loop it holds just the last row's
  // lines. The throwing row must therefore stay last for this count of one to hold.
  EXPECT_EQ(test::logLines("创建二维码登录会话失败: socket gone").size(), 1);
}

TEST_F(QrLoginViewTest, ResolvedShowsTheEmailOrTheFallbackAndPollingGoesOn) {
  auto view = shown();
  backend.time.advance(2s);
  backend.answer(backend.polls, ok(poll(Status::resolved, false, "a***@x.test")));
  EXPECT_EQ(view->statusText(), "a***@x.test is reviewing this login request on their phone");
  // The second resolved reply has no email. The fallback text shows that the address from the
  // previous poll isn't kept.
  backend.time.advance(2s);
  backend.answer(backend.polls, ok(poll(Status::resolved)));
  EXPECT_EQ(view->statusText(), "A logged-in mobile device is reviewing this login request");
  EXPECT_TRUE(view->pollTimerRunning());
}

TEST_F(QrLoginViewTest, FailedOrUnreadablePollsKeepPolling) {
  auto view = shown();
  backend.time.advance(2s);
  // Two bad replies in a row, a refusal and then a success without data, must neither end polling
  // nor show an error. The third token, sent at six seconds, proves the timer survived both.
  backend.answer(backend.polls, failed<QrLoginPollResult>("bad", "PARSE_ERROR"));
  backend.time.advance(2s);
  ApiResponse<QrLoginPollResult> noData;
  noData.success = true;
  backend.answer(backend.polls, noData);
  backend.time.advance(2s);
  EXPECT_EQ(backend.pollTokens.size(), 3u);
  EXPECT_EQ(view->status(), Status::pending);
  EXPECT_FALSE(view->errorText().has_value());
}

TEST_F(QrLoginViewTest, ApprovedStartsOneLoginAndConsumedLaterStartsNone) {
  auto view = shown();
  backend.time.advance(2s);
  backend.answer(backend.polls, ok(poll(Status::approved, true)));
  // The approving poll itself carries the token, so the login begins within that reply, with no
  // further request to the backend. From here polling has to stay off: ten seconds would be five
  // ticks, yet the token count stays at one.
  ASSERT_EQ(backend.logins.size(), 1u);
  EXPECT_EQ(backend.logins[0].appToken, "app-token");
  EXPECT_TRUE(view->loginInProgress());
  EXPECT_FALSE(view->pollTimerRunning());
  EXPECT_EQ(view->statusText(), "Logging in...");
  backend.time.advance(10s);
  EXPECT_EQ(backend.pollTokens.size(), 1u);
  backend.answer(backend.loginResults, LoginFromUrlResult{LoginFromUrlResultType::success, std::nullopt});
  EXPECT_EQ(backend.logins.size(), 1u);
  EXPECT_EQ(backend.pollTokens.size(), 1u);
}

TEST_F(QrLoginViewTest, ApprovalWithoutTokenDataOrAFailedLoginShowsItsTextAndPollingStaysStopped) {
  {
    // The inner scope destroys this view before the table begins, while the shared backend's
    // queues are already drained.
    auto view = shown();
    backend.time.advance(2s);
    backend.answer(backend.polls, ok(poll(Status::consumed)));
    EXPECT_EQ(view->status(), Status::consumed);
    EXPECT_EQ(view->statusText(), "Login failed");
    EXPECT_TRUE(backend.logins.empty());
    EXPECT_FALSE(view->pollTimerRunning());
  }
  // The two siteCodeFailed rows differ only in the connection flag, which swaps the site code text
  // for the one about the network. authFailed appends the server's message on a second line.
  // superseded sets no error at all.
  const struct {
    LoginFromUrlResult result;
    bool connectionFailure;
    std::optional<QString> text;  // none: the status line by status
  } cases[] = {
      {{LoginFromUrlResultType::invalidToken, std::nullopt}, false, "Login failed: Unable to parse login information"},
      {{LoginFromUrlResultType::siteCodeFailed, std::nullopt}, false, "Site code verification failed, please try again"},
      {{LoginFromUrlResultType::siteCodeFailed, std::nullopt},
       true,
       "Unable to connect to the configuration service right now. Some login features may be unavailable. Check your "
       "network and try again."},
      {{LoginFromUrlResultType::authFailed, QStringLiteral("账号已停用")}, false, "Login failed: Unable to get valid Token\n账号已停用"},
      {{LoginFromUrlResultType::superseded, std::nullopt}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result.type));
    // Set before the view exists, though the callback reads the field at call time, so a change
    // made later would be seen too.
    backend.connectionFailure = c.connectionFailure;
    auto view = shown();
    backend.time.advance(2s);
    backend.answer(backend.polls, ok(poll(Status::approved, true)));
    backend.answer(backend.loginResults, c.result);
    EXPECT_FALSE(view->loginInProgress());
    // With no error text the line falls back to the one for the status. That status is still
    // approved, so a superseded login keeps showing "Logging in..." even though loginInProgress()
    // is already false.
    EXPECT_EQ(view->statusText(), c.text.value_or("Logging in..."));
    EXPECT_EQ(view->errorText(), c.text);
    backend.time.advance(4s);
    EXPECT_FALSE(view->pollTimerRunning());
    backend.pollTokens.clear();
  }
}

TEST_F(QrLoginViewTest, ExpiredKeepsItsVeilThroughARefreshAndOnlyTheLatestCreationCounts) {
  auto view = shown();
  backend.time.advance(2s);
  backend.answer(backend.polls, ok(poll(Status::expired)));
  EXPECT_TRUE(view->expired());
  EXPECT_FALSE(view->pollTimerRunning());
  // press() takes an index into this list. Refresh comes first while the code is expired and is
  // absent otherwise, so index 0 means a different button once a new code has arrived.
  ASSERT_EQ(view->buttons().size(), 2);
  EXPECT_EQ(view->buttons()[0].toMap().value("label"), "Refresh QR Code");

  view->press(0);
  EXPECT_TRUE(view->refreshing());
  EXPECT_TRUE(view->expired()) << "the old code keeps its veil until the new one arrives";
  EXPECT_FALSE(view->buttons()[0].toMap().value("enabled").toBool());
  EXPECT_TRUE(view->buttons()[0].toMap().value("busy").toBool()) << "a spinner while it refreshes";
  view->press(0);
  // shown() made the first creation and the first click the second. The click on the disabled
  // button adds none, so the state guards itself rather than relying on the interface to block it.
  EXPECT_EQ(backend.createCount, 2) << "two clicks, one creation";

  // A failed refresh stays expired with its text and can be tried again.
  backend.answer(backend.creates, failed<QrLoginSession>("稍后再试"));
  EXPECT_TRUE(view->expired());
  EXPECT_EQ(view->statusText(), "稍后再试");
  EXPECT_TRUE(view->buttons()[0].toMap().value("enabled").toBool());
  EXPECT_FALSE(view->buttons()[0].toMap().value("busy").toBool());

  // Of two creations only the newer one updates the dialog.
  auto older = qt::startProbe(view->createSession(true));
  // Calling createSession() directly gets past the guard on the button, which is the way to have
  // two creations open at once. The probes hold the running tasks and tell at the end whether both
  // finished.
  auto newer = qt::startProbe(view->createSession(true));
  // The first reply belongs to the older creation, since the queue is answered in order. It
  // succeeds, yet the veil stays, because a newer creation has been started since.
  backend.answer(backend.creates, ok(session("old", "old-code")));
  EXPECT_TRUE(view->expired());
  backend.answer(backend.creates, ok(session("t2", "new-code")));
  EXPECT_EQ(view->status(), Status::pending);
  EXPECT_EQ(view->qrCodeText(), "new-code");
  EXPECT_EQ(view->buttons().size(), 1) << "Refresh only while expired";
  EXPECT_TRUE(older.done() && newer.done());
}

TEST_F(QrLoginViewTest, APollForAReplacedTokenIsIgnored) {
  auto view = shown();
  backend.time.advance(2s);
  ASSERT_EQ(backend.pollTokens, std::vector<QString>{"t1"});
  // The poll for t1 is still open while the code is replaced by t2. Its late rejected reply would
  // otherwise end a session that it has nothing to do with.
  auto created = qt::startProbe(view->createSession(false));
  backend.answer(backend.creates, ok(session("t2", "code-2")));
  backend.answer(backend.polls, ok(poll(Status::rejected)));
  EXPECT_EQ(view->status(), Status::pending);
  EXPECT_TRUE(view->pollTimerRunning());
  backend.time.advance(2s);
  // The stale reply also has to free the view for the next tick: two seconds later the poll goes
  // out with the new token.
  EXPECT_EQ(backend.pollTokens.back(), "t2");
}

TEST(QrLoginSizes, FollowTheLogicalWidth) {
  // The limit is 640 inclusive for the larger pair, and the width is compared as a fraction: 639.9
  // isn't rounded up.
  EXPECT_EQ(qrLoginSizes(639.9), (QrLoginSizes{200, 280}));
  EXPECT_EQ(qrLoginSizes(640), (QrLoginSizes{220, 320}));
}

// --- Scan to Visit ---------------------------------------------------------

struct Refresher {
  std::deque<async::Completer<std::optional<QString>>> pending;
  int calls = 0;
  services::QrLinkRefresh refresh() {
    return [this]() -> QCoro::Task<std::optional<QString>> {
      ++calls;
      pending.emplace_back();
      auto f = pending.back().future();
      co_return co_await f;
    };
  }
  // Needs an open request, since front() on an empty deque is undefined. After completing, it
  // gives the event loop a turn so that the resumed coroutine can make progress.
  void answer(std::optional<QString> url) {
    auto c = pending.front();
    pending.pop_front();
    c.complete(std::move(url));
    qt::spinUntil([] { return true; });
    QCoreApplication::processEvents();
  }
};

QStringList labels(const ui::AppDialogModel& m) {
  QStringList out;
  for (const QVariant& b : m.buttons()) out << b.toMap().value("label").toString();
  return out;
}

TEST(ScanToVisitDialog, WithoutARefreshOnlyCloseIsOffered) {
  ScanToVisitDialogState state(QStringLiteral("https://x.test/privacy"), std::nullopt);
  EXPECT_EQ(state.title(), "Scan to Visit");
  EXPECT_EQ(labels(state), QStringList{"Close"});
  // Calling refresh() with no callback set has to finish normally, so callers needn't check for
  // one first.
  auto r = qt::startProbe(state.refresh());
  EXPECT_TRUE(r.succeeded());
}

TEST(ScanToVisitDialog, ARefreshRunsOnceAtATimeAndALateOrEmptyResultChangesNothing) {
  Refresher refresher;
  ScanToVisitDialogState state(QStringLiteral("https://x.test/a"), refresher.refresh());
  EXPECT_EQ(labels(state), (QStringList{"Refresh QR Code", "Close"}));
  state.press(0);
  // The second press arrives while the first refresh is open and must not start another. A single
  // answer is then enough to settle the state.
  state.press(0);
  EXPECT_EQ(refresher.calls, 1);
  EXPECT_TRUE(state.refreshing());
  EXPECT_FALSE(state.buttons()[0].toMap().value("enabled").toBool());
  EXPECT_TRUE(state.buttons()[0].toMap().value("busy").toBool());
  refresher.answer(QStringLiteral("https://x.test/b"));
  ASSERT_TRUE(qt::spinUntil([&] { return !state.refreshing(); }));
  EXPECT_EQ(state.url(), "https://x.test/b");
  EXPECT_FALSE(state.buttons()[0].toMap().value("busy").toBool());

  // A refresh that yields no link ends like a finished one: the busy state clears and the previous
  // address b stays.
  state.press(0);
  refresher.answer(std::nullopt);
  ASSERT_TRUE(qt::spinUntil([&] { return !state.refreshing(); }));
  EXPECT_EQ(state.url(), "https://x.test/b") << "none keeps the code";

  state.press(0);
  // The dialog closes with a request still open. The answer that follows is a valid link, so only
  // the closing can explain why the address doesn't change.
  state.dialogClosed();
  refresher.answer(QStringLiteral("https://x.test/late"));
  qt::spinUntil([&] { return refresher.pending.empty(); });
  EXPECT_EQ(state.url(), "https://x.test/b") << "closed mid-refresh";
}

TEST(ScanToVisitDialog, AFailingRefreshKeepsTheUrlAndGoesToTheGuardedZone) {
  // Declared before the sink, whose callback holds a reference to it, so it is destroyed after the
  // sink.
  std::vector<std::string> lost;
  async::ScopedErrorSink sink([&lost](std::exception_ptr e, const std::string& source) {
    lost.push_back(source + ": " + async::describeException(e));
  });
  Refresher refresher;
  ScanToVisitDialogState state(QStringLiteral("https://x.test/a"), refresher.refresh());
  state.press(0);
  auto c = refresher.pending.front();
  refresher.pending.pop_front();
  c.completeError(std::make_exception_ptr(std::runtime_error("user centre down")));
  ASSERT_TRUE(qt::spinUntil([&] { return !lost.empty(); }));
  // The dialog starts the refresh without anyone awaiting it, so a failure surfaces in the error
  // sink, tagged with its source. The state still has to leave refreshing, or the button would
  // stay disabled for good.
  EXPECT_EQ(lost, std::vector<std::string>{"ScanToVisitDialog.refresh: user centre down"});
  EXPECT_EQ(state.url(), "https://x.test/a");
  EXPECT_FALSE(state.refreshing());
  EXPECT_TRUE(state.buttons()[0].toMap().value("enabled").toBool());
}

// --- the phone side ----------------------------------------------------------

TEST(QrLoginPayload, OnlyAQirvoQrLoginUriWithASessionIdIsAccepted) {
  // The sid is decoded and trimmed before use: %20abc%20 gives abc, and further parameters are
  // ignored. A sid that is blank after this, including one of plus signs alone, counts as missing,
  // and both scheme and host must match.
  const struct {
    const char* text;
    std::optional<QString> sid;
  } cases[] = {
      {"qirvo://qr-login?sid=abc", "abc"},
      {"qirvo://qr-login?sid=%20abc%20&x=1", "abc"},
      {"qirvo://qr-login?sid=", std::nullopt},
      {"qirvo://qr-login?sid=+++", std::nullopt},
      {"qirvo://qr-login", std::nullopt},
      {"qirvo://other?sid=abc", std::nullopt},
      {"https://qr-login?sid=abc", std::nullopt},
      {"not a uri at all", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseQrLoginPayload(QString::fromUtf8(c.text)), c.sid);
  }
}

// Stands in for everything the approval page calls. The defaults describe a scan that gets
// approved, so a case changes just the one field it is about. Replies come at once, without
// suspending, unless heldConfirm is set.
struct PhoneRig {
  struct Scanner : QrCodeScanner {
    int stops = 0;
    QCoro::Task<void> stop() override {
      ++stops;
      co_return;
    }
  };
  std::shared_ptr<Scanner> scanner = std::make_shared<Scanner>();
  ApiResponse<QrLoginResolveResult> resolveReply = ok(QrLoginResolveResult{QrLoginTarget::app, Status::resolved, {"Mac", "Sign in?"}});
  ApiResponse<QrLoginActionResult> approveReply = ok(QrLoginActionResult{});
  std::optional<bool> confirmAnswer = true;
  // When set, the confirmation stays open until the test completes it, which keeps the page in its
  // handling state for as long as needed. Otherwise confirmAnswer is returned directly, where none
  // means the dialog was dismissed.
  std::optional<async::Completer<std::optional<bool>>> heldConfirm;
  bool resolveThrows = false;
  QStringList calls;
  int pops = 0;
  std::vector<QString> messages;

  QrScanApprovalDependencies deps() {
    QrScanApprovalDependencies d;
    d.scanner = scanner;
    d.resolve = [this](QString id) -> QCoro::Task<ApiResponse<QrLoginResolveResult>> {
      calls << "resolve " + id;
      // Thrown inside a coroutine, so the exception is stored in the task and surfaces where the
      // page awaits it. The call is recorded first, which is why the throwing case still lists
      // "resolve s1".
      if (resolveThrows) throw std::runtime_error("no route");
      co_return resolveReply;
    };
    d.approve = [this](QString id) -> QCoro::Task<ApiResponse<QrLoginActionResult>> {
      calls << "approve " + id;
      co_return approveReply;
    };
    d.reject = [this](QString id) -> QCoro::Task<ApiResponse<QrLoginActionResult>> {
      calls << "reject " + id;
      // Rejecting fails every time. The declined and dismissed cases expect no message, so this
      // shows that a failed reject isn't reported to the user.
      co_return failed<QrLoginActionResult>("ignored");
    };
    d.confirm = [this](QString title, QString message, QString label) -> QCoro::Task<std::optional<bool>> {
      calls << "confirm " + title + "/" + message + "/" + label;
      if (heldConfirm) co_return co_await heldConfirm->future();
      co_return confirmAnswer;
    };
    d.pop = [this] { ++pops; };
    d.showMessage = [this](QString m) { messages.push_back(m); };
    return d;
  }
};

TEST(QrScanApproval, EachScanEndsWithThePageClosedAndWhatWentWrongShown) {
  // calls lists the exact sequence, so it also proves what was not done: an invalid code contacts
  // nobody, a failed resolve never asks for confirmation, and a dismissed dialog is rejected just
  // like a declined one. The first row has spaces around the scanned text, which are trimmed.
  const struct {
    const char* what;
    QString scanned;
    std::function<void(PhoneRig&)> setup;
    QStringList calls;
    std::vector<QString> messages;
  } cases[] = {
      {"approved", " qirvo://qr-login?sid=s1 ", [](PhoneRig&) {},
       {"resolve s1", "confirm Mac/Sign in?/Confirm", "approve s1"}, {}},
      {"declined", "qirvo://qr-login?sid=s1", [](PhoneRig& r) { r.confirmAnswer = false; },
       {"resolve s1", "confirm Mac/Sign in?/Confirm", "reject s1"}, {}},
      {"dismissed", "qirvo://qr-login?sid=s1", [](PhoneRig& r) { r.confirmAnswer = std::nullopt; },
       {"resolve s1", "confirm Mac/Sign in?/Confirm", "reject s1"}, {}},
      {"empty sid", "qirvo://qr-login?sid=", [](PhoneRig&) {}, {}, {"Invalid login QR code"}},
      {"other host", "qirvo://login?sid=s1", [](PhoneRig&) {}, {}, {"Invalid login QR code"}},
      {"no uri", "hello", [](PhoneRig&) {}, {}, {"Invalid login QR code"}},
      {"resolve fails", "qirvo://qr-login?sid=s1",
       [](PhoneRig& r) { r.resolveReply = failed<QrLoginResolveResult>("二维码已过期"); }, {"resolve s1"}, {"二维码已过期"}},
      {"approve fails", "qirvo://qr-login?sid=s1",
       [](PhoneRig& r) { r.approveReply = failed<QrLoginActionResult>("会话已失效"); },
       {"resolve s1", "confirm Mac/Sign in?/Confirm", "approve s1"}, {"会话已失效"}},
      {"a throw", "qirvo://qr-login?sid=s1", [](PhoneRig& r) { r.resolveThrows = true; }, {"resolve s1"}, {"Login failed"}},
  };
  qt::LogInTheClear clear;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::clearLog();
    PhoneRig rig;
    c.setup(rig);
    QrScanApprovalState page(rig.deps());
    auto handled = qt::startProbe(page.handleScannedCode(c.scanned));
    ASSERT_TRUE(qt::spinUntil([&] { return handled.done(); }));
    EXPECT_TRUE(handled.succeeded());
    EXPECT_EQ(rig.calls, c.calls);
    EXPECT_EQ(rig.messages, c.messages);
    // Closing and stopping happen exactly once on every path, including the one where resolve
    // throws. The error is handled inside the page, so the awaited task still succeeds.
    EXPECT_EQ(rig.pops, 1);
    EXPECT_EQ(rig.scanner->stops, 1);
    EXPECT_FALSE(page.handling());
  }
  // As with the creation failures above, the log is cleared per case, so this relies on the
  // throwing case being last.
  EXPECT_EQ(test::logLines("扫码登录失败: no route").size(), 1);
}

TEST(QrScanApproval, ADetectionWhileHandlingIsIgnoredAndLeavingReleasesTheScanner) {
  PhoneRig rig;
  rig.heldConfirm.emplace();
  auto page = std::make_unique<QrScanApprovalState>(rig.deps());
  // An empty detection list and a list with an empty text are both ignored, and neither puts the
  // page into handling: the detection after them is accepted.
  page->onDetection({});
  page->onDetection({QString()});
  EXPECT_TRUE(rig.calls.isEmpty());
  // Two codes in one detection: the first is used and s2 is dropped. The wait for two calls leaves
  // the page suspended in the confirmation, where s3 has to be ignored.
  page->onDetection({QStringLiteral("qirvo://qr-login?sid=s1"), QStringLiteral("qirvo://qr-login?sid=s2")});
  ASSERT_TRUE(qt::spinUntil([&] { return rig.calls.size() == 2; }));
  EXPECT_TRUE(page->handling());
  page->onDetection({QStringLiteral("qirvo://qr-login?sid=s3")});
  std::weak_ptr<QrCodeScanner> scanner = rig.scanner;
  // The rig gives up its own reference, leaving the page as the last owner. The weak pointer can
  // then show that dispose() really releases the scanner instead of merely stopping it.
  rig.scanner.reset();
  page->dispose();
  EXPECT_FALSE(page->holdsScanner());
  EXPECT_TRUE(scanner.expired());
  // The user's yes arrives after the page is gone. It must lead to no approve call, and with pops
  // still at zero the page doesn't close whatever is now on top.
  rig.heldConfirm->complete(true);
  qt::spinUntil([&] { return !page->handling(); });
  EXPECT_EQ(rig.calls, (QStringList{"resolve s1", "confirm Mac/Sign in?/Confirm"})) << "closed: nothing is approved";
  EXPECT_EQ(rig.pops, 0);
}

// --- the QR symbols ------------------------------------------------------------

TEST(QrCodeMatrix, ATextBeyondTheCapacityGivesAnEmptyBoxAndAWarning) {
  qt::LogInTheClear clear;
  test::clearLog();
  // Five characters fit the smallest QR symbol, which has 21 modules a side. An empty text is also
  // an empty matrix, but an expected one, so it logs no warning.
  EXPECT_EQ(QrCodeMatrix::encode(QStringLiteral("hello")).size(), 21);
  EXPECT_TRUE(QrCodeMatrix::encode(QString()).empty());
  EXPECT_EQ(test::logCount("No QR code"), 0);
  // Lowercase letters need byte mode, where even the largest symbol at the lowest error correction
  // holds 2953 bytes, so 3000 can't fit.
  const QrCodeMatrix tooLong = QrCodeMatrix::encode(QString(3000, QLatin1Char('x')));
  EXPECT_TRUE(tooLong.empty());
  EXPECT_EQ(test::logCount("No QR code for a text of 3000 bytes: beyond the capacity of a QR code"), 1);
  QImage image(200, 200, QImage::Format_RGB32);
  // Filled with red so that white pixels can only come from paint(). An empty matrix still has to
  // cover its whole box, here sampled at every seventh pixel in both directions.
  image.fill(Qt::red);
  QPainter painter(&image);
  tooLong.paint(painter, 200, kQrCodeBorder);
  painter.end();
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 200; x += 7) ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255));
}

TEST(QrCodeMatrix, ModulesAreBlackOnWhiteInsideTheBorder) {
  const QrCodeMatrix m = QrCodeMatrix::encode(QStringLiteral("https://x.test/"));
  QImage image(200, 200, QImage::Format_RGB32);
  QPainter painter(&image);
  m.paint(painter, 200, kQrCodeBorder);
  painter.end();
  for (int i = 0; i < 200; ++i) {
    // The outermost and innermost pixel of the border on each side: 0 and 9, 190 and 199. Along
    // with the black pixel at (10, 10) this fixes the border at exactly ten pixels and the
    // symbol's area at 180 of the 200.
    for (int edge : {0, 9, 190, 199}) {
      ASSERT_EQ(image.pixel(i, edge), qRgb(255, 255, 255));
      ASSERT_EQ(image.pixel(edge, i), qRgb(255, 255, 255));
    }
  }
  EXPECT_EQ(image.pixel(10, 10), qRgb(0, 0, 0)) << "the finder pattern's corner";
  EXPECT_TRUE(m.dark(0, 0));
}

}  // namespace
}  // namespace qirvo::account
