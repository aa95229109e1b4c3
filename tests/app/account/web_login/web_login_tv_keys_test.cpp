// The remote control on the web login page over a fake web view and fake
// time: which keys each focus area takes, the clamped indexes, blocked input,
// select at most every 450 ms and never twice at once, the text entry
// written back as literals and never logged, and the synthetic tap.
#include <gtest/gtest.h>

#include <deque>

#include "app/account/view/web_login_tv_keys.h"
#include "app/state/async/completer.h"
#include "app/state/async/spawn_guarded.h"
#include "tests/app/account/account_log.h"
#include "tests/app/account/web_login/web_login_page_rig.h"

namespace qirvo::account {
namespace {

using namespace std::chrono_literals;
using test::PageRig;
using Area = WebLoginPageState::FocusArea;

TvKeyEvent down(int key) { return {key, TvKeyEvent::down}; }
TvKeyEvent repeat(int key) { return {key, TvKeyEvent::repeat}; }

// One call of the handler's enterText, recorded with the arguments it passed, so that a test can
// inspect the dialog and decide when and how it closes.
struct TextEntry {
  QString label;
  QString value;
  bool password = false;
  bool email = false;
  // The dialog stays open until the test completes this: a string is the entered text,
  // std::nullopt a cancelled dialog.
  async::Completer<std::optional<QString>> answer;
};

class WebLoginTvKeysTest : public ::testing::Test {
 protected:
  // The log is cleared first so that logCount sees this test's lines alone; isTV has to be set
  // before open() starts the page.
  void SetUp() override {
    test::clearLog();
    rig.isTV = true;
  }
  // The page shown, its content check passed.
  WebLoginTvKeyHandler& open(bool ready = true) {
    // Has to be set before start(). With `ready` false the page ends in its error state and cannot
    // be refreshed, so no page load is finished for it either.
    rig.noRuntime = !ready;
    rig.start();
    if (ready) rig.finishPage(test::shownSnapshot());
    WebLoginTvKeyDependencies d;
    d.enterText = [this](QString label, QString value, bool password, bool email)
        -> QCoro::Task<std::optional<QString>> {
      entries.push_back({label, value, password, email, {}});
      // The handler's coroutine is suspended on this future until the test completes the entry,
      // which is how a test keeps the dialog open across further key presses.
      auto f = entries.back().answer.future();
      co_return co_await f;
    };
    // Answers false and records nothing when there is no view box. Otherwise the fake clock's time
    // is stored with the touch.
    d.touch = [this](QPointF at, bool press) {
      if (!viewBox) return false;
      touches.push_back({at, press, rig.time.elapsed()});
      return true;
    };
    // The aliasing constructor with an empty owner gives a shared_ptr that owns nothing, so
    // releasing it does not delete the rig's clock. The rig therefore has to outlive the handler.
    d.timers = std::shared_ptr<async::TimerFactory>(std::shared_ptr<void>(), &rig.time);
    keys = std::make_unique<WebLoginTvKeyHandler>(rig.page.get(), std::move(d));
    // Drops what ran while the page loaded, so that the counts in a test start at zero.
    rig.web->scripts.clear();
    return *keys;
  }
  // Returns what handleTvKey answers at once. The flush afterwards runs the work the key started
  // without reaching later timers, so effects can be checked right after the press while the 449
  // ms and 79 ms steps stay exact.
  bool press(TvKeyEvent e) {
    const bool handled = keys->handleTvKey(e);
    rig.time.flush();
    return handled;
  }
  WebLoginPageState& page() { return *rig.page; }
  // Queues the result that the fake view gives to an evaluate call, so it has to come before the
  // press that asks for it.
  void info(const QString& json) { rig.web->evaluateResults.push_back(json); }
  // Counts the scripts run since open() or the last clear. Calls evaluated for their result are
  // kept apart in rig.web->evaluated, so a queued info() does not add to this count.
  std::size_t scriptsWith(const QString& part) const {
    return std::count_if(rig.web->scripts.begin(), rig.web->scripts.end(),
                         [&](const QString& s) { return s.contains(part); });
  }

  struct Touch {
    QPointF at;
    bool press;
    std::chrono::milliseconds when;
  };
  // Declared before `keys`, so the handler is destroyed first; it holds plain pointers to this
  // rig's page and clock.
  PageRig rig;
  std::unique_ptr<WebLoginTvKeyHandler> keys;
  // A deque, because push_back leaves the earlier entries, and the completers in them, where they
  // are.
  std::deque<TextEntry> entries;
  std::vector<Touch> touches;
  bool viewBox = true;
};

TEST_F(WebLoginTvKeysTest, KeysGoThroughWhenThePageIsGoneOnKeyUpAndWhileBlockedOnlyForTheBrowser) {
  open();
  // A key up is not taken, so the same press that is handled on its way down passes through on
  // release.
  EXPECT_FALSE(press({Qt::Key_Down, TvKeyEvent::up}));
  EXPECT_TRUE(press(down(Qt::Key_Down)));

  page().setAppLoading(true);  // a login from elsewhere runs
  // Forgets what the accepted Down above evaluated, so that the empty check below speaks for the
  // two blocked presses alone.
  rig.web->evaluated.clear();
  EXPECT_TRUE(press(down(Qt::Key_Down))) << "swallowed";
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  EXPECT_TRUE(rig.web->evaluated.empty());
  page().setAppLoading(false);

  // Awaiting the browser: the keys reach the overlay's Close.
  async::Completer<bool> opening;
  // Leaves the opening pending until the completer is answered, which holds the page in its
  // waiting state for the two presses below.
  rig.open = [&](QUrl) -> QCoro::Task<bool> {
    auto f = opening.future();
    co_return co_await f;
  };
  async::spawnGuarded(page().openInSystemBrowser(), "test");
  rig.time.flush();
  ASSERT_TRUE(page().waitingExternalBrowser());
  EXPECT_FALSE(press(down(Qt::Key_Down)));
  EXPECT_FALSE(press(down(Qt::Key_Escape)));
  // Lets the spawned coroutine finish while `opening`, which it refers to, still exists.
  opening.complete(true);
  rig.time.flush();

  page().dispose();
  EXPECT_FALSE(press(down(Qt::Key_Down)));
}

TEST_F(WebLoginTvKeysTest, TheAppBarIndexIsClampedAndEachButtonActsOnKeyDownOnly) {
  open();
  page().focusAppBar(0);
  struct Row {
    int key;
    int index;
  };
  // Three buttons give the range 0 to 2: Left at 0 stays at 0, two Rights reach 2, and the fourth
  // press stays there.
  for (const Row row : {Row{Qt::Key_Left, 0}, Row{Qt::Key_Right, 1}, Row{Qt::Key_Right, 2}, Row{Qt::Key_Right, 2}}) {
    EXPECT_TRUE(press(down(row.key)));
    EXPECT_EQ(page().appBarIndex(), row.index);
  }
  // There is nothing above the app bar, yet Up counts as handled and leaves the focus alone; a
  // letter key is not the app bar's and passes through.
  EXPECT_TRUE(press(down(Qt::Key_Up)));
  EXPECT_EQ(page().focusArea(), Area::appBar);
  EXPECT_FALSE(press(down(Qt::Key_A)));

  EXPECT_TRUE(press(repeat(Qt::Key_Return)));
  EXPECT_EQ(rig.serverStarts, 0) << "a repeat does nothing";
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  EXPECT_EQ(rig.serverStarts, 1) << "the last button: the system browser";
  rig.time.flush();
  // While the browser is awaited keys go through unhandled, so the presses below need this wait
  // ended first.
  page().close();  // back from the browser's wait

  // Compared with the count so far, so that earlier reloads do not matter. Index 1 is the reload
  // button, index 0 the way back, and Select, Enter and Return all activate.
  const int reloads = rig.web->reloads;
  page().setAppBarIndex(1);
  EXPECT_TRUE(press(down(Qt::Key_Select)));
  EXPECT_EQ(rig.web->reloads, reloads + 1);
  const int pops = rig.pops;
  page().setAppBarIndex(0);
  EXPECT_TRUE(press(down(Qt::Key_Enter)));
  EXPECT_EQ(rig.pops, pops + 1);

  // Down enters the page at its first candidate.
  EXPECT_TRUE(press(down(Qt::Key_Down)));
  EXPECT_EQ(scriptsWith(QStringLiteral("__tvFocusFirst")), 1u);
  EXPECT_EQ(page().focusArea(), Area::web);
}

TEST_F(WebLoginTvKeysTest, AViewThatCannotStartOffersOnlyTheSystemBrowser) {
  open(false);
  ASSERT_TRUE(page().hasError());
  ASSERT_FALSE(page().canRefresh());
  // From the page and from the app bar, Down moves to the failure buttons.
  for (const Area from : {Area::web, Area::appBar}) {
    // Sets the starting area by hand; after the first round the focus is already on the failure
    // buttons.
    page().setFocusArea(from);
    EXPECT_TRUE(press(down(Qt::Key_Down)));
    EXPECT_EQ(page().focusArea(), Area::errorActions);
  }
  EXPECT_TRUE(press(down(Qt::Key_Right)));
  EXPECT_EQ(page().errorActionIndex(), 0) << "one button: 0 to 0";
  // With the failure still shown Down has nowhere to go and the focus stays. Once the failure is
  // gone the same key moves within the page, as the test of Up and Down below shows.
  EXPECT_TRUE(press(down(Qt::Key_Down)));
  EXPECT_EQ(page().focusArea(), Area::errorActions);
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  EXPECT_EQ(rig.serverStarts, 1);
  rig.time.flush();
  page().close();

  EXPECT_TRUE(press(down(Qt::Key_Up)));
  EXPECT_EQ(page().focusArea(), Area::appBar);
  // Without a ready view there is no reload button, so the range is 0 to 1: the second Right is
  // clamped, and index 1 is here the system browser instead of index 2.
  EXPECT_TRUE(press(down(Qt::Key_Right)));
  EXPECT_TRUE(press(down(Qt::Key_Right)));
  EXPECT_EQ(page().appBarIndex(), 1) << "not ready: back and the system browser";
}

TEST_F(WebLoginTvKeysTest, UpAtTheFirstFieldGoesToTheAppBarButNotInsideAPopUp) {
  open();
  struct Row {
    QString result;
    Area after;
  };
  // Up leaves the page when nothing moved and no pop-up is open. The last row carries no atStart
  // and still goes to the app bar, so that field does not decide.
  const std::vector<Row> rows{
      {QStringLiteral(R"({"moved":false,"inPopup":false,"atStart":true})"), Area::appBar},
      {QStringLiteral(R"({"moved":false,"inPopup":true,"atStart":true})"), Area::web},
      {QStringLiteral(R"({"moved":true,"index":0})"), Area::web},
      // A quoted result is read as the object it quotes.
      {QStringLiteral(R"("{\"moved\":false,\"inPopup\":false}")"), Area::appBar},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result.toStdString());
    page().setFocusArea(Area::web);
    info(row.result);
    EXPECT_TRUE(press(down(Qt::Key_Up)));
    EXPECT_EQ(page().focusArea(), row.after);
    EXPECT_TRUE(rig.web->evaluated.back().contains(QStringLiteral("__tvMove(-1)")));
  }
  // Down from the app bar's row when the page moved: back in the page.
  page().setFocusArea(Area::errorActions);  // left over: the failure view has gone
  // Nothing moved and the end is reached, but Down does not leave the page: there is no area below
  // it.
  info(QStringLiteral(R"({"moved":false,"atEnd":true})"));
  EXPECT_TRUE(press(down(Qt::Key_Down)));
  EXPECT_TRUE(rig.web->evaluated.back().contains(QStringLiteral("__tvMove(1)")));
  EXPECT_EQ(page().focusArea(), Area::web);
}

TEST_F(WebLoginTvKeysTest, SelectActsAtMostEvery450Ms) {
  open();
  // No element info is queued in this test, so a select that acts ends in a plain click, which
  // makes clicks a count of accepted selects.
  const auto clicks = [&] { return scriptsWith(QStringLiteral("__tvClick")); };
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  EXPECT_EQ(clicks(), 1u);
  rig.time.advance(449ms);
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  EXPECT_EQ(clicks(), 1u) << "449 ms later: swallowed";
  // The interval runs from the last select that acted: the press swallowed at 449 ms does not
  // restart it, so 449 + 1 = 450 ms is enough.
  rig.time.advance(1ms);
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  EXPECT_EQ(clicks(), 2u) << "450 ms later: acts";
  // The full interval has passed, so what holds this press back is that it is a repeat.
  rig.time.advance(450ms);
  EXPECT_TRUE(press(repeat(Qt::Key_Return)));
  EXPECT_EQ(clicks(), 2u) << "a repeat is handled without effect";
}

TEST_F(WebLoginTvKeysTest, AFieldIsFilledThroughTheDialogAsLiteralsAndTheTextIsNeverLogged) {
  open();
  // A quote, a backslash, U+2028 (a line end within string literals in older JavaScript) and a
  // closing script tag: each could break out of a script that pasted the text in as it is.
  const QString secret = QStringLiteral("p\"a\\ss") + QChar(0x2028) + QStringLiteral("</script>");
  info(QStringLiteral(R"({"tag":"INPUT","type":"password","id":"pass\"word","value":"old","label":"Password"})"));
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, QStringLiteral("Password"));
  EXPECT_EQ(entries[0].value, QStringLiteral("old"));
  EXPECT_TRUE(entries[0].password);
  EXPECT_FALSE(entries[0].email);
  EXPECT_TRUE(keys->tvInputDialogOpen());
  EXPECT_TRUE(keys->tvEnterBusy());
  // The dialog gets every key while it is open.
  EXPECT_FALSE(press(down(Qt::Key_Down)));
  // Select passes through too, although tvEnterBusy is set: the open dialog takes precedence over
  // swallowing.
  EXPECT_FALSE(press(down(Qt::Key_Return)));
  entries[0].answer.complete(secret);
  rig.time.flush();
  EXPECT_FALSE(keys->tvInputDialogOpen());
  EXPECT_FALSE(keys->tvEnterBusy());
  ASSERT_EQ(rig.web->scripts.size(), 1u);
  // The id is handed over decoded from its JSON, with the bare quote. One script in total also
  // means that the field was not clicked as well.
  EXPECT_EQ(rig.web->scripts[0], tvWriteBackScript(QStringLiteral("pass\"word"), secret));
  // The needle is a piece from the middle of the entered text; the field's earlier value must stay
  // out of the log too.
  EXPECT_EQ(test::logCount(QStringLiteral("a\\ss")), 0);
  EXPECT_EQ(test::logCount(QStringLiteral("old")), 0);

  // Cancelled, and a field without an id: nothing is written.
  struct Row {
    QString info;
    std::optional<QString> answer;
  };
  // The first row has an id but no answer, the second an answer but no id to write it to.
  const std::vector<Row> rows{
      {QStringLiteral(R"({"tag":"TEXTAREA","type":"","id":"note"})"), std::nullopt},
      {QStringLiteral(R"({"tag":"INPUT","type":"email","id":""})"), QStringLiteral("a@b.c")},
  };
  for (const Row& row : rows) {
    // Moves past the select interval; otherwise this row's Return would be swallowed and no dialog
    // would open.
    rig.time.advance(450ms);
    rig.web->scripts.clear();
    info(row.info);
    EXPECT_TRUE(press(down(Qt::Key_Return)));
    ASSERT_FALSE(entries.empty());
    entries.back().answer.complete(row.answer);
    rig.time.flush();
    EXPECT_TRUE(rig.web->scripts.empty()) << row.info.toStdString();
  }
  EXPECT_TRUE(entries.back().email);

  // A checkbox is clicked, not typed into.
  rig.time.advance(450ms);
  const std::size_t before = entries.size();
  info(QStringLiteral(R"({"tag":"INPUT","type":"checkbox","id":"remember"})"));
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  EXPECT_EQ(entries.size(), before);
  EXPECT_EQ(scriptsWith(QStringLiteral("__tvClick")), 1u);
}

TEST_F(WebLoginTvKeysTest, TheCaptchaGetsATouchTapThenNativeFocusIsSuppressed) {
  open();
  // The class name selects the tap instead of a click, and cx and cy give its point.
  info(QStringLiteral(R"({"tag":"DIV","className":"geetest_btn_click","cx":120.5,"cy":40})"));
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  ASSERT_EQ(touches.size(), 1u);
  EXPECT_EQ(touches[0].at, QPointF(120.5, 40));
  EXPECT_TRUE(touches[0].press);
  // The release follows the press after 79 + 1 = 80 ms, and the focus script 119 + 1 = 120 ms
  // after that. The handler stays busy for the whole 200 ms.
  rig.time.advance(79ms);
  EXPECT_EQ(touches.size(), 1u);
  rig.time.advance(1ms);
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_FALSE(touches[1].press);
  EXPECT_TRUE(keys->tvEnterBusy());
  rig.time.advance(119ms);
  EXPECT_EQ(scriptsWith(QStringLiteral("__tvSuppressNativeFocus(1200)")), 0u);
  rig.time.advance(1ms);
  EXPECT_EQ(scriptsWith(QStringLiteral("__tvSuppressNativeFocus(1200)")), 1u);
  EXPECT_FALSE(keys->tvEnterBusy());
  // The tap stands in for the click; doing both would activate the element twice.
  EXPECT_EQ(scriptsWith(QStringLiteral("__tvClick")), 0u);

  // No point, or no view box: no tap.
  const std::vector<std::pair<QString, bool>> rows{
      {QStringLiteral(R"({"className":"geetest_btn","cx":0,"cy":40})"), true},
      {QStringLiteral(R"({"className":"geetest_btn","cx":"12","cy":40})"), true},
      {QStringLiteral(R"({"className":"geetest_btn","cx":12,"cy":40})"), false},
  };
  for (const auto& [json, box] : rows) {
    viewBox = box;
    touches.clear();
    rig.time.advance(450ms);
    info(json);
    EXPECT_TRUE(press(down(Qt::Key_Return)));
    // Longer than the 200 ms of a full tap, so a late release would show up as well.
    rig.time.advance(300ms);
    EXPECT_TRUE(touches.empty()) << json.toStdString();
  }
}

TEST_F(WebLoginTvKeysTest, AFailedActivationIsLoggedAndClicksOnceMore) {
  open();
  // Makes the query for the focused element fail. The handler then falls back to one click and has
  // to clear its busy flag, or later selects would stay blocked.
  rig.web->failEvaluate = "no page";
  EXPECT_TRUE(press(down(Qt::Key_Return)));
  EXPECT_EQ(test::logCount(QStringLiteral("TV Enter 处理失败: ")), 1);
  EXPECT_EQ(scriptsWith(QStringLiteral("__tvClick")), 1u);
  EXPECT_FALSE(keys->tvEnterBusy());
}

}  // namespace
}  // namespace qirvo::account
