// The account page and its dialogs as drawn under Xvfb, on the root view at
// scale 1: the deletion dialog's width, its error and its closed barrier, the
// error colour of the destructive buttons; the page at 600 and 1000 wide in
// both themes (the user card's gradient or outline, the bar's colours), its
// Logout button, a real pull, the Other page, and the TV page's focus border.
// Nothing a page or a dialog set up outlives it.
#include <QFontInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <functional>

#include <iostream>

#include "app/account/view/account_page_model.h"
#include "app/account/view/delete_account_dialog.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/services/api/api_providers.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/stores/settings_providers.h"
#include "app/ui/dialogs/confirm_dialogs.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/app_dialog_presenter.h"
#include "host/lib/plugins/url_launcher_plugin.h"
#include "tests/app/account/logout/logout_rig.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/host/host_test_channels.h"
#include "tests/support/async_probe.h"
#include "tests/support/lifecycle_probe.h"
#include "tests/support/screenshot.h"

// Drives the real QML screens with synthetic mouse and key input, then checks item properties,
// pixels of a settled frame, and what the backend, presenter and launcher recorded. One fixture
// shows dialogs through the app's own presenter; the other builds a new rig, engine and view for
// each page it opens. Both reach the navigator through a NavigatorKey and push a blank page first,
// so depth 1 means that page alone. Animations and coroutines take time, so results are polled
// with qWaitFor, and settled() comes before screenshots and before clicks on a route that may
// still be moving.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)

namespace qirvo::account {
namespace {

using standins::ScenarioJson;

const QUrl kRootView(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml"));
const QUrl kAccountPage(QStringLiteral("qrc:/Qirvo/Account/qml/AccountPage.qml"));

// Gives the instance the engine's own pages use, so setDark() on it sets the theme they are drawn
// in, and role colours read from it match the screenshot.
ui::ColorScheme* colorScheme(QQmlEngine& engine) {
  // The module's types are registered at its first import.
  QQmlComponent importer(&engine);
  importer.setData("import QtQml\nimport Qirvo.Ui\nQtObject {}", QUrl());
  return engine.singletonInstance<ui::ColorScheme*>(qmlTypeId("Qirvo.Ui", 1, 0, "ColorScheme"));
}

// Looks once and gives null when there is no such item, which suits checks for absence and
// polling. For an item that has yet to appear use waitFor().
QQuickItem* present(QQuickView& view, const char* name) {
  return qirvo::test::findItem(view.rootObject(), QString::fromLatin1(name));
}

// Polls for up to three seconds. A timeout is recorded as a non-fatal failure and null is
// returned, so a caller that goes on to use the item has to assert it first.
QQuickItem* waitFor(QQuickView& view, const char* name) {
  QQuickItem* item = nullptr;
  EXPECT_TRUE(QTest::qWaitFor([&] { return (item = present(view, name)) != nullptr; }, 3000)) << name;
  return item;
}

void click(QQuickView& view, QQuickItem* item) {
  // A fatal assertion leaves only this helper: with a null item the test is marked as failed but
  // carries on after the click.
  ASSERT_TRUE(item);
  QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// The view is drawn at scale 1, so this rectangle can be used directly as pixel coordinates in a
// screenshot.
QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// `over` drawn at `alpha` on `under`.
QColor blend(const QColor& over, double alpha, const QColor& under) {
  // One channel at a time: 200 at 0.7 over 100 gives 140 + 30 = 170.
  auto mix = [&](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
  return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

std::string named(const QColor& c) { return c.name().toStdString(); }

// Typed into the focused field, key by key (ASCII).
void type(QQuickView& view, const QString& text) {
  for (const QChar c : text) QTest::keyClick(&view, c.toLatin1());
}

// ---------------------------------------------------------------------------
// The dialogs, shown the app's way on the root navigator.

class AccountDialogScreens : public testing::Test {
 protected:
  void SetUp() override {
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
    // A fatal failure inside a helper returns from that helper only; the wrapper stops SetUp as
    // well, so no later step runs on a half-made view.
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(engine, view, kRootView,
                                             {{QStringLiteral("navigatorKey"), QVariant::fromValue(key.get())},
                                              {QStringLiteral("loginRouteOpen"), true}}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, 1000, 700));
    ASSERT_TRUE(qirvo::test::holdActive(*view));
    navigator = ui::navigatorOf(*key);
    ASSERT_TRUE(navigator);
    navigator->pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_ACCOUNT_TEST_QML "/Blank.qml")));
  }
  // Called for the picture, and also just to wait until a route has stopped moving before
  // something in it is clicked.
  QImage settled() {
    EXPECT_TRUE(qirvo::test::waitForRoutesAtRest(*view));
    return qirvo::test::stillFrame(*view);
  }
  QColor role(const char* name) { return colorScheme(engine)->color(QString::fromLatin1(name)); }
  template <class T>
  qirvo::test::AsyncProbe<T> start(QCoro::Task<T> task) {
    // The task waits for the dialog's answer while the test goes on clicking; the probe tells when
    // it is done and holds the result.
    return qirvo::test::startProbe(std::move(task));
  }
  QCoro::Task<std::optional<bool>> deletion() { return showDeleteAccountDialog(presenter, key->currentContext()); }

  // Declared before the view and so destroyed after it, since the view's items need their engine
  // to the end.
  QQmlEngine engine;
  // The root view gets this as a raw pointer, so the key has to outlive the view; being declared
  // earlier sees to that.
  std::shared_ptr<ui::NavigatorKey> key = std::make_shared<ui::NavigatorKey>();
  std::shared_ptr<ui::DialogPresenter> presenter = std::make_shared<ui::AppDialogPresenter>(key, [] { return true; });
  std::unique_ptr<QQuickView> view;
  ui::Navigator* navigator = nullptr;
};

TEST_F(AccountDialogScreens, TheDeletionDialogIs420WideAtMostAndLeaves40OfTheView) {
  struct Row {
    int view;
    double box;
  };
  // The width is the smaller of 420 and the view less 40: 1000 and 460 both give 420, 459 gives
  // 419 and 400 gives 360. The middle two lie on either side of the turning point.
  for (const Row r : {Row{1000, 420}, Row{460, 420}, Row{459, 419}, Row{400, 360}}) {
    SCOPED_TRACE(r.view);
    view->resize(r.view, 700);
    auto answer = start(deletion());
    QQuickItem* content = waitFor(*view, "dialogContent");
    ASSERT_TRUE(content);
    EXPECT_TRUE(QTest::qWaitFor([&] { return content->width() == r.box; }, 2000)) << content->width();
    settled();
    click(*view, waitFor(*view, "dialogButton0"));  // Cancel
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.done(); }, 3000));
    // Cancel answers with false, which is not the same as an empty result.
    EXPECT_EQ(answer.value(), std::optional<bool>(false));
    // The old dialog's items outlast its answer for a moment. Without this wait the next row could
    // find and measure them instead of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !present(*view, "deleteAccountDialog"); }, 3000));
  }
}

TEST_F(AccountDialogScreens, AWrongSentenceKeepsTheDialogOpenWithTheErrorAndOnlyTheSentenceConfirms) {
  // Made before the dialog opens, so whatever the dialog sets up and fails to take down shows in
  // leftOver() at the end.
  qirvo::test::LifecycleProbe probe;
  auto answer = start(deletion());
  QQuickItem* field = waitFor(*view, "deleteAccountInput");
  ASSERT_TRUE(field);
  settled();
  EXPECT_EQ(present(*view, "deleteAccountInstruction")->property("text").toString(),
            "Please enter the text to confirm：\n\"" + l10n::Messages().deleteAccountConfirmText() + "\"");
  QQuickItem* input = waitFor(*view, "fieldInput");
  ASSERT_TRUE(QTest::qWaitFor([&] { return input->hasActiveFocus(); }, 2000)) << "the field takes the focus";

  // A long text wraps; the box grows to three lines, no further.
  const double oneLine = field->height();
  // The doubled sentence is long enough to wrap and is also wrong, so the same text serves for the
  // refused confirmation below.
  type(*view, l10n::Messages().deleteAccountConfirmText().repeated(2).toLower());
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->height() > oneLine; }, 2000));
  // The box is its lines at 1.4 times the font size plus a fixed 32. With a 16 px font a line is
  // 22.4, so the height must lie above 76.8, two lines, and at most 99.7, three lines and half a
  // pixel of slack.
  const double lineHeight = QFontInfo(input->property("font").value<QFont>()).pixelSize() * 1.4;
  EXPECT_LE(field->height(), 3 * lineHeight + 32 + 0.5);
  EXPECT_GT(field->height(), 2 * lineHeight + 32);

  click(*view, waitFor(*view, "dialogButton1"));  // Confirm Delete
  QQuickItem* error = waitFor(*view, "fieldError");
  ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 2000));
  EXPECT_EQ(error->property("text").toString(), "Please enter the correct confirmation text");
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(5, 350));  // the barrier
  // Nothing is meant to happen, so there is no condition to poll for; a fixed wait gives a wrong
  // close the time to show.
  QTest::qWait(300);
  EXPECT_FALSE(answer.done()) << "neither a wrong sentence nor the barrier closes it";
  // The blank page and the dialog, which is a route of its own on the navigator.
  EXPECT_EQ(navigator->depth(), 2);

  // The clicks on the button and the barrier may have taken the focus, and the keys that follow go
  // to whatever item has it.
  click(*view, input);
  ASSERT_TRUE(QTest::qWaitFor([&] { return input->hasActiveFocus(); }, 2000));
  // Clears the wrong text first; otherwise the right sentence would only be added to it.
  QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view.get(), Qt::Key_Backspace);
  type(*view, l10n::Messages().deleteAccountConfirmText() + "  ");
  click(*view, waitFor(*view, "dialogButton1"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.done(); }, 3000));
  EXPECT_EQ(answer.value(), std::optional<bool>(true)) << "the sentence with trailing blanks";
  // The answer comes before the items are gone, so the probe may be asked only after this wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !present(*view, "deleteAccountDialog"); }, 3000));
  EXPECT_EQ(probe.leftOver(), "");
}

TEST_F(AccountDialogScreens, ConfirmDeleteAndTheLogoutConfirmAreInTheErrorColour) {
  const QColor error = role("error");
  for (const bool logout : {false, true}) {
    SCOPED_TRACE(logout ? "logout" : "deletion");
    // The lambda captures nothing and takes its arguments by value. A coroutine's parameters are
    // kept in its frame, whereas captures would go with the lambda object at the end of this
    // statement, while the dialog is still open.
    auto shown = logout ? start([](std::shared_ptr<ui::DialogPresenter> p, ui::ViewContextPtr c)
                                    -> QCoro::Task<std::optional<bool>> {
                            const l10n::Messages m;
                            auto d = ui::showDestructiveConfirmDialog(*p, m.confirm(), c, m.logoutConfirm(), m.logout());
                            co_return co_await std::move(d);
                          }(presenter, key->currentContext()))
                        : start(deletion());
    // In both dialogs button 0 cancels and button 1 is the destructive one.
    QQuickItem* button = waitFor(*view, "dialogButton1");
    ASSERT_TRUE(button);
    const QImage shot = settled();
    qirvo::test::KeepOnFailure keep(shot, logout ? "logout_confirm" : "delete_account_dialog");
    const QRectF at = sceneRect(button);
    const qirvo::test::ColorBox filled = qirvo::test::findColor(shot.copy(at.toAlignedRect()), error, 4);
    // A third of the area leaves room for the label, the corners and antialiasing: a 120 by 40
    // button needs more than 1600 of its 4800 pixels. An error-coloured label or outline alone
    // would not get there.
    EXPECT_GT(filled.count, at.width() * at.height() / 3) << "the destructive button is filled with the error colour";
    click(*view, waitFor(*view, "dialogButton0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.done(); }, 3000));
    EXPECT_EQ(shown.value(), std::optional<bool>(false));
    // Its items go a little after the route.
    EXPECT_TRUE(QTest::qWaitFor([&] { return navigator->depth() == 1 && !present(*view, "dialogButton0"); }, 3000));
  }
}

// ---------------------------------------------------------------------------
// The page over the stand-in backend, the app's container and a recording
// presenter; the launcher records what it opens.

UserInfo profile(std::int64_t used, std::int64_t total) {
  UserInfo info;
  info.userId = "10001";
  info.username = "Mia";
  info.email = "mia@example.test";
  info.userClass = 1;
  info.classExpire = 0;
  info.money = "3";
  // The three figures agree: profile(800, 1000) leaves 200 and puts the used share at 80 %.
  info.traffic = UserTraffic{.total = total, .used = used, .remaining = total - used, .todayUsed = 1};
  info.nodeConnector = 3;
  info.onlineIpCount = 1;
  return info;
}

// The refusal is in the body: the rig sends it with HTTP status 200.
ScenarioJson refused() { return {{"success", false}, {"code", "DENIED"}, {"msg", "no"}}; }

class PageRig : public test::LogoutRig {
 public:
  // The overrides only capture this and read the members when a provider is first used. heldLogout
  // is filled in the body below, after the base is built, so the base constructor must not read
  // logoutUseCaseProvider: the member would not exist yet.
  explicit PageRig(bool tv)
      : LogoutRig({services::apiClientProvider.overrideWith([this](state::Ref&) { return api; }),
                   logoutUseCaseProvider.overrideWith([this](state::Ref&) { return heldLogout; }),
                   state::isTVProvider.overrideWithValue(tv), state::isStartProvider.overrideWithValue(true)}) {
    host::PluginRegistrar registrar{channels, QStringLiteral("UrlLauncherPlugin")};
    // The first callback says yes to every URL; the second records the URL and reports success, so
    // nothing is really opened.
    host::registerUrlLauncherPlugin(registrar, {[](const QUrl&) { return true; },
                                                [this](const QUrl& url) {
                                                  opened << url.toString();
                                                  return true;
                                                }});
    // A LogoutUseCase over the rig's own services, with only the VPN stop replaced, so that a test
    // decides how long a logout lasts.
    heldLogout = std::make_shared<LogoutUseCase>(LogoutUseCase::Dependencies{
        .container = container.get(),
        .authService = auth,
        .subscriptionService = subscriptions,
        .proxySelectionService = selection,
        .stopVpn = [this]() -> QCoro::Task<void> {
          // The logout stands here until stopHeld is completed, which keeps the page in its
          // logging-out state for as long as the test looks at it.
          const async::Future<void> held = stopHeld.future();
          co_await held;
        }});
    // Refused: the stored profile stays as the test set it.
    answer("user-info", "GET", "/user/info", 200, refused());
  }
  // Counts requests that reached the backend, not calls on the page model, so a refresh that sends
  // nothing doesn't count.
  int refreshes() const {
    int n = 0;
    for (const auto& e : backend.journal()) n += e.route == "user-info";
    return n;
  }
  // Signed out here means no token; the user id and the profile stay. That lets a test tell what
  // depends on the session from what depends on the profile.
  void store(std::optional<UserInfo> info, bool signedIn = true) {
    auth->updateState(AuthState{.userId = "10001",
                                .appToken = signedIn ? std::optional<std::string>(test::kAppToken) : std::nullopt,
                                .expiresAt = 4102444800,
                                .userInfo = std::move(info)});
  }

  host::HostChannels channels{messenger};
  QStringList opened;
  async::Completer<void> stopHeld;
  std::shared_ptr<LogoutUseCase> heldLogout;
};

struct Layout {
  int width;
  bool dark;
};

// Holds one opened page at a time. SetUp loads only the language; rig, engine and view are made in
// showRoot(), so a test can open several pages in a loop with different widths, themes or users.
class AccountPageScreens : public testing::Test {
 protected:
  // The messages are global and one test switches them to Japanese, so each test loads English for
  // itself.
  void SetUp() override { l10n::Messages::load(l10n::Locale(QStringLiteral("en"))); }
  void TearDown() override {
    // The view goes before the engine that runs it, and both before the rig, whose container the
    // page's objects read from.
    view.reset();
    engine.reset();
    if (rig) rig->stopHeld.complete();  // a logout still held ends
    rig.reset();
  }
  // The two halves are separate so that a test can place a probe between them, after the root view
  // is up and before the account page exists.
  void open(int width, bool dark = false, bool tv = false, std::optional<UserInfo> info = profile(500, 1000),
            bool signedIn = true) {
    ASSERT_NO_FATAL_FAILURE(showRoot(width, dark, tv, std::move(info), signedIn));
    ASSERT_NO_FATAL_FAILURE(pushPage(tv));
  }
  // The root view with a page under the account page.
  void showRoot(int width, bool dark = false, bool tv = false, std::optional<UserInfo> info = profile(500, 1000),
                bool signedIn = true) {
    // Replaces the previous rig and destroys it, so a test that opens another page resets the view
    // first; its old page would still be using that rig's container.
    rig = std::make_unique<PageRig>(tv);
    // Stored before any page exists, so the account page has its profile from the first frame.
    rig->store(std::move(info), signedIn);
    engine = std::make_unique<QQmlEngine>();
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(*engine));
    new state::ProviderScope(*rig->container, *engine);
    colorScheme(*engine)->setDark(dark);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(*engine, view, kRootView,
                                             {{QStringLiteral("navigatorKey"), QVariant::fromValue(key.get())},
                                              {QStringLiteral("loginRouteOpen"), true}}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, width, 800));
    ASSERT_TRUE(qirvo::test::holdActive(*view));
    navigator = ui::navigatorOf(*key);
    ASSERT_TRUE(navigator);
    navigator->pushPage(QUrl::fromLocalFile(QStringLiteral(QIRVO_ACCOUNT_TEST_QML "/Blank.qml")));
    // With the blank page at rest, what moves or is created from here on belongs to the account
    // page.
    ASSERT_TRUE(qirvo::test::waitForRoutesAtRest(*view));
  }
  void pushPage(bool tv) {
    navigator->pushPage(kAccountPage);
    ASSERT_TRUE(waitFor(*view, tv ? "tvAccountPage" : "accountScroll"));
  }
  QImage settled() {
    EXPECT_TRUE(qirvo::test::waitForRoutesAtRest(*view));
    return qirvo::test::stillFrame(*view);
  }
  QColor role(const char* name) { return colorScheme(*engine)->color(QString::fromLatin1(name)); }
  // The model is found as a QObject child of the page and is null when no page is shown, so
  // callers make sure the page is there before using it.
  AccountPageModel* model() {
    QQuickItem* page = present(*view, "accountPage");
    return page ? page->findChild<AccountPageModel*>() : nullptr;
  }

  std::unique_ptr<PageRig> rig;
  std::unique_ptr<QQmlEngine> engine;
  std::shared_ptr<ui::NavigatorKey> key = std::make_shared<ui::NavigatorKey>();
  std::unique_ptr<QQuickView> view;
  // Looked up anew in each showRoot(), as every new root view brings its own.
  ui::Navigator* navigator = nullptr;
};

TEST_F(AccountPageScreens, TheUserCardHasTheDiagonalGradientInLightAndTheOutlineInDark) {
  for (const Layout l : {Layout{600, false}, Layout{600, true}, Layout{1000, false}, Layout{1000, true}}) {
    SCOPED_TRACE(testing::Message() << l.width << (l.dark ? " dark" : " light"));
    view.reset();
    ASSERT_NO_FATAL_FAILURE(open(l.width, l.dark));
    QQuickItem* card = waitFor(*view, "accountUserCard");
    ASSERT_TRUE(card);
    const QImage shot = settled();
    qirvo::test::KeepOnFailure keep(shot, QStringLiteral("account_page_%1_%2").arg(l.width).arg(l.dark ? "dark" : "light"));
    const QRectF at = sceneRect(card);
    // A 600 wide view gives a card of 568, a 1000 wide one 968.
    EXPECT_NEAR(at.width(), l.width - 32, 1) << "16 in from both sides";
    const QColor surface = role("surface");
    auto pixel = [&](double x, double y) { return qirvo::test::colorAt(shot, QPoint(int(at.left() + x), int(at.top() + y))); };
    const double w = at.width(), h = at.height();
    if (l.dark) {
      const QColor raised = role("surfaceContainerHigh");
      // Taken in the middle, 4 above the bottom edge: inside the outline, on the plain fill.
      EXPECT_TRUE(qirvo::test::nearColor(pixel(w / 2, h - 4), raised, 3)) << named(pixel(w / 2, h - 4));
      // The 1 px outline at the top edge, drawn with antialiasing: brighter
      // than the surface inside it and the page outside.
      const QColor top = pixel(w / 2, 0);
      // The three channels together, so the margin of 12 below amounts to 4 for each channel on
      // average.
      auto sum = [](const QColor& c) { return c.red() + c.green() + c.blue(); };
      EXPECT_GT(sum(top), sum(raised) + 12) << named(top) << " not an outline over " << named(raised);
      continue;
    }
    // Along the diagonal from the primary container to it at 70 % over the page;
    // each point at its share of the way, t = (x w + y h) / (w² + h²).
    // Under the card: its shadow (8 %) over the page.
    const QColor from = role("primaryContainer");
    // Blended from the bottom up. With a page channel of 250, a black shadow and a container
    // channel of 200, the shadow leaves 230, and the container at 70 % over that gives 140 + 69 =
    // 209.
    const QColor to = blend(from, 0.7, blend(role("shadow"), 0.08, surface));
    auto expected = [&](double x, double y) {
      // The point's projection on the diagonal: 0 at the top left, 1 at the bottom right. On a
      // card of 568 by 100 the top right corner is already at 322624 / 332624, about 0.97, since
      // the width counts for far more than the height.
      const double t = (x * w + y * h) / (w * w + h * h);
      return QColor(int(std::lround(from.red() + (to.red() - from.red()) * t)),
                    int(std::lround(from.green() + (to.green() - from.green()) * t)),
                    int(std::lround(from.blue() + (to.blue() - from.blue()) * t)));
    };
    // Two points near the ends of the diagonal and two near the other corners. The second pair
    // guards the direction: a gradient straight across or straight down would give other colours
    // there.
    for (const QPointF p : {QPointF(10, 10), QPointF(w - 10, h - 10), QPointF(w - 10, 10), QPointF(10, h - 10)})
      EXPECT_TRUE(qirvo::test::nearColor(pixel(p.x(), p.y()), expected(p.x(), p.y()), 2))
          << p.x() << "," << p.y() << ": " << named(pixel(p.x(), p.y())) << " not " << named(expected(p.x(), p.y()));
  }
}

TEST_F(AccountPageScreens, TheBarIsPrimaryOrangeOrRedByItsShare) {
  struct Row {
    std::int64_t used;
    const char* colour;  // a role, or #rrggbb
  };
  // Out of a total of 1000 these are shares of 50, 80 and 95 %.
  for (const Row r : {Row{500, "primary"}, Row{800, "#FF9800"}, Row{950, "#F44336"}}) {
    SCOPED_TRACE(r.used);
    view.reset();
    ASSERT_NO_FATAL_FAILURE(open(600, false, false, profile(r.used, 1000)));
    QQuickItem* bar = waitFor(*view, "trafficUsageBar");
    ASSERT_TRUE(bar);
    const QImage shot = settled();
    qirvo::test::KeepOnFailure keep(shot, QStringLiteral("account_bar_%1").arg(r.used));
    const QRectF at = sceneRect(bar);
    // A role has to be looked up here, after the page is opened, because each row has a new engine
    // with its own colours.
    const QColor want = r.colour[0] == '#' ? QColor(QString::fromLatin1(r.colour)) : role(r.colour);
    // At 40 % of the width the sample lies in the filled part for every row, the 50 % one
    // included.
    const QColor filled = qirvo::test::colorAt(shot, QPoint(int(at.left() + at.width() * 0.4), int(at.center().y())));
    EXPECT_TRUE(qirvo::test::nearColor(filled, want, 3)) << named(filled) << " not " << named(want);
    // Three pixels from the right end is track even in the fullest row: at 95 % of a 500 wide bar
    // the last 25 pixels are unfilled.
    const QColor track = qirvo::test::colorAt(shot, QPoint(int(at.right() - 3), int(at.center().y())));
    EXPECT_TRUE(qirvo::test::nearColor(track, role("surfaceContainerHighest"), 3)) << "the rest is the track";
  }
}

TEST_F(AccountPageScreens, WithoutAProfileNoTrafficCardButLogoutAndItsSpinnerWhileLoggingOut) {
  // Signed in but with no profile: the refresh at creation is refused, so none arrives later
  // either.
  ASSERT_NO_FATAL_FAILURE(open(600, false, false, std::nullopt));
  QQuickItem* logout = waitFor(*view, "accountLogoutButton");
  ASSERT_TRUE(logout);
  settled();
  // The card's item exists without a profile too; it is only hidden, so visibility is checked and
  // not absence.
  EXPECT_FALSE(present(*view, "accountTrafficCard")->isVisible());
  EXPECT_TRUE(logout->isVisible());
  EXPECT_EQ(present(*view, "accountUserName")->property("text").toString(), "Unknown User");
  EXPECT_NEAR(logout->height(), 46, 0.5);
  EXPECT_NEAR(logout->width(), 600 - 32, 0.5);

  // The button sits under the settings menu: scrolled to the end.
  QQuickItem* scroll = present(*view, "accountScroll");
  // The furthest scroll position is the content's height less the visible height. A click is sent
  // to a point in the window, so the button has to be in view first.
  scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
  settled();
  click(*view, logout);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig->presenter->dialogs.size() == 1; }, 3000)) << "the confirmation";
  // Answering takes the dialog off the presenter's list, so a second confirmation would show there
  // as a new entry.
  rig->presenter->answerDialog(QVariant(true));
  QQuickItem* spinner = waitFor(*view, "accountLogoutSpinner");
  // The spinner stays because the VPN stop is still held; the logout can't finish before stopHeld
  // is completed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return spinner->isVisible(); }, 3000)) << "the spinner while logging out";
  EXPECT_FALSE(logout->isEnabled());
  click(*view, logout);
  // A fixed wait, as the expected result is that no dialog comes.
  QTest::qWait(100);
  EXPECT_TRUE(rig->presenter->dialogs.empty()) << "a disabled button asks nothing";
  rig->stopHeld.complete();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !rig->auth->isLoggedIn(); }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !logout->isVisible(); }, 3000)) << "signed out: no Logout";
}

TEST_F(AccountPageScreens, APullPast64RefreshesOnceAndAShortOneDoesNot) {
  struct Row {
    double pull;  // how far the list is pulled down when released
    int refreshes;
  };
  // 50 falls short of the 64 needed, 80 goes past it.
  for (const Row r : {Row{50, 0}, Row{80, 1}}) {
    SCOPED_TRACE(r.pull);
    view.reset();
    ASSERT_NO_FATAL_FAILURE(open(600));
    QQuickItem* scroll = waitFor(*view, "accountScroll");
    settled();
    // Opening the page sends a refresh of its own, so the count starts at 1 and the pull has to
    // bring it to 1 or 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig->refreshes() == 1; }, 3000)) << "one refresh at creation";
    // The first refresh must be over before the pull starts, or the two could not be told apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->refreshing(); }, 3000));
    const QPoint from = scroll->mapToScene(QPointF(scroll->width() / 2, 120)).toPoint();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
    // A finger moving down in small steps until the list is pulled that far.
    int dy = 0;
    // Pulled past its top the list has a negative contentY: -50 there is a pull of 50.
    auto pulled = [&] { return -scroll->property("contentY").toDouble(); };
    while (pulled() < r.pull && dy < 400) QTest::mouseMove(view.get(), from + QPoint(0, dy += 2), 8);
    // The moves are 2 px each, so the pull stops close to its target. The limit of 400 ends the
    // loop if the list doesn't follow the mouse, and this check then fails.
    EXPECT_NEAR(pulled(), r.pull, 3);
    QQuickItem* indicator = present(*view, "accountPullIndicator");
    ASSERT_TRUE(indicator);
    EXPECT_TRUE(indicator->isVisible()) << "the indicator shows while pulled";
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(0, dy), 8);
    // The list must have gone back to the top and a refresh, if one started, must have ended
    // before the requests are counted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pulled() <= 0 && !model()->refreshing(); }, 3000));
    // Gives a refresh that should not happen, or a second one, time to reach the backend.
    QTest::qWait(100);
    EXPECT_EQ(rig->refreshes(), 1 + r.refreshes);
  }
}

TEST_F(AccountPageScreens, TheCardsTextsFollowTheLanguage) {
  ASSERT_NO_FATAL_FAILURE(open(600));
  QQuickItem* today = waitFor(*view, "accountTodayText");
  QQuickItem* chips = waitFor(*view, "accountChips");
  ASSERT_TRUE(today && chips);
  // The chips' labels, found in the visual tree (delegates hang there only).
  auto labels = [&] {
    // Collected afresh on each call, so the result is right even if a language change rebuilds the
    // chips.
    QStringList out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
      if (at->objectName() == "userStatChipLabel") out.push_back(at->property("text").toString());
      for (QQuickItem* child : at->childItems()) walk(child);
    };
    walk(chips);
    return out;
  };
  ASSERT_TRUE(labels().contains("Online Devices")) << labels().join(", ").toStdString();
  EXPECT_TRUE(today->property("text").toString().startsWith("Today Used"));
  // The page stays open and the checks follow without a wait, so the texts have to be updated by
  // the time load() returns.
  l10n::Messages::load(l10n::Locale(QStringLiteral("ja")));
  EXPECT_TRUE(labels().contains("オンラインのデバイス")) << labels().join(", ").toStdString();
  EXPECT_FALSE(labels().contains("Online Devices"));
  EXPECT_TRUE(today->property("text").toString().startsWith("今日の使用量")) << today->property("text").toString().toStdString();
  l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
  EXPECT_TRUE(labels().contains("Online Devices")) << "and back";
}

TEST_F(AccountPageScreens, OtherOpensItsPageAndDeleteAccountIsThereOnlyWhileSignedIn) {
  for (const bool signedIn : {true, false}) {
    SCOPED_TRACE(signedIn);
    view.reset();
    // Both rounds have the same profile and differ only in the token, so the Delete Account row is
    // shown to follow the session.
    ASSERT_NO_FATAL_FAILURE(open(1000, false, false, profile(1, 2), signedIn));
    settled();
    click(*view, waitFor(*view, "other"));
    QQuickItem* page = waitFor(*view, "otherSettingsPage");
    ASSERT_TRUE(page);
    EXPECT_EQ(navigator->depth(), 3) << "a page, the account page, then the other";
    settled();
    QQuickItem* remove = waitFor(*view, "other-deleteAccount");
    // Signed out, the row is still in the tree but hidden.
    EXPECT_EQ(remove->isVisible(), signedIn);
    click(*view, waitFor(*view, "other-privacy"));
    // The link goes through the launcher, which records it; it works signed out as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig->opened.size() == 1; }, 3000));
    EXPECT_EQ(rig->opened.front(), privacyPageUrl());
    // The rest needs the Delete Account row, which can't be clicked while hidden.
    if (!signedIn) continue;
    click(*view, remove);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig->presenter->dialogs.size() == 1; }, 3000));
    rig->presenter->answerDialog(QVariant(false));
    // Time for a deletion started in spite of the cancel to sign the user out.
    QTest::qWait(100);
    EXPECT_TRUE(rig->auth->isLoggedIn()) << "a cancelled deletion changes nothing";
  }
}

TEST_F(AccountPageScreens, OnTvTheFocusedCardIsBorderedAndSelectRefreshes) {
  ASSERT_NO_FATAL_FAILURE(open(1000, false, true));
  QQuickItem* user = waitFor(*view, "tvAccountUserCard");
  QQuickItem* traffic = waitFor(*view, "tvAccountTrafficCard");
  ASSERT_TRUE(user && traffic);
  EXPECT_FALSE(present(*view, "accountLogoutButton")) << "no Logout button on TV";
  EXPECT_TRUE(present(*view, "me-tile-logout")->isVisible()) << "the menu carries it";
  EXPECT_NEAR(user->height(), 220, 0.5);
  // 3/5 over 2/5 of the row is 1.5.
  EXPECT_NEAR(user->width() / traffic->width(), 1.5, 0.01) << "three fifths beside two";
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig->refreshes() == 1 && !model()->refreshing(); }, 3000));

  // Focus is given directly instead of by arrow keys, so the test doesn't depend on the order of
  // navigation.
  traffic->forceActiveFocus();
  QTest::qWait(400);  // past the 200 ms change
  const QImage shot = settled();
  qirvo::test::KeepOnFailure keep(shot, "tv_account_page");
  const QRectF t = sceneRect(traffic), u = sceneRect(user);
  const QColor primary = role("primary");
  // One pixel inside the left edge at half height, where a border would be drawn and the rounded
  // corners are far off.
  const QColor focusedEdge = qirvo::test::colorAt(shot, QPoint(int(t.left() + 1), int(t.center().y())));
  const QColor plainEdge = qirvo::test::colorAt(shot, QPoint(int(u.left() + 1), int(u.center().y())));
  EXPECT_TRUE(qirvo::test::nearColor(focusedEdge, primary, 3)) << named(focusedEdge);
  // The tolerance is wider than for the focused card: the colour has to be clearly other than
  // primary, not just slightly off.
  EXPECT_FALSE(qirvo::test::nearColor(plainEdge, primary, 20)) << "the unfocused card has no border";

  qirvo::test::pressKey(*view, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig->refreshes() == 2; }, 3000)) << "Select refreshes";
}

TEST_F(AccountPageScreens, AtCreationOneRefreshAndNothingOutlivesThePage) {
  for (const bool tv : {false, true}) {
    SCOPED_TRACE(tv ? "tv" : "desktop");
    view.reset();
    ASSERT_NO_FATAL_FAILURE(showRoot(600, false, tv));
    // Made after the root view and the blank page are up and before the account page is pushed, so
    // only what that page creates can be left over.
    qirvo::test::LifecycleProbe probe;
    ASSERT_NO_FATAL_FAILURE(pushPage(tv));
    AccountPageModel* page = model();
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->loggingOut());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig->refreshes() == 1 && !page->refreshing(); }, 3000));
    // A QPointer turns null when its object is destroyed, so it can be polled after the pop, when
    // the plain pointer may no longer be used.
    QPointer<AccountPageModel> alive(page);
    // Goes back to the blank page, which is why one was pushed underneath.
    navigator->maybePop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alive && !present(*view, "accountPage"); }, 3000));
    EXPECT_EQ(probe.leftOver(), "") << "focus nodes of the page's rows and cards";
    // Closing the page must not send another refresh.
    EXPECT_EQ(rig->refreshes(), 1);
  }
}

}  // namespace
}  // namespace qirvo::account
