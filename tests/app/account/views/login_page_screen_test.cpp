// The login page as drawn under Xvfb over the app's dependencies: the bar of
// the standard layout at a narrow and a wide view, the configuration notice
// and the blocking barrier as colours, the site-code layout switched on live,
// the repair through the guarded action, and the TV buttons.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/account/view/login_page.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/services/models/site_config.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/crash/release_info.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"
#include "tests/support/screenshot.h"

// Runs the login page inside a real window over a provider container whose storage host, platform
// data and dialogs are fakes, then checks geometry, pixel colours and the effect of clicks and
// keys. A test calls start() to build the container and then show() to push the page through a
// navigator. After that it changes the configuration with publish(), or the loading flag through
// the container, and the page has to follow without being reloaded. Actions that would leave the
// page end in counters and lists of the fixture, which the tests read once the event loop has run.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)

namespace qirvo::account {
namespace {

const QString kRepair = QStringLiteral("修复安全存储");

class LoginPageScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    // The overlay is set on one navigator object, so a test that makes a new navigator repeats
    // this step.
    navigator->setMessageOverlay(&overlay);
    // What the page would open elsewhere is recorded here.
    LoginPageModel::setAdjustForTesting([this](LoginPageDependencies& d) {
      d.pushWebLogin = [this] { ++webLogins; };
      // Keeps the dialog open until the test completes qrClosed, so that a second click during
      // that time can be tried.
      d.showQrLogin = [this]() -> QCoro::Task<void> {
        ++qrDialogs;
        auto f = qrClosed.future();
        co_await f;
      };
      d.showQrLink = [this](QString url) -> QCoro::Task<void> {
        qrLinks.push_back(url);
        co_return;
      };
    });
  }
  // Lets a suspended showQrLogin finish while its captures still exist, then takes the view down
  // before the navigator and the container it was built over. The hook is static and its lambdas
  // hold this fixture, so it is cleared to keep it out of the next test.
  void TearDown() override {
    if (!qrClosed.isCompleted()) qrClosed.complete();
    view.reset();
    navigator.reset();
    container.reset();
    LoginPageModel::setAdjustForTesting({});
  }
  // publish() and remote() dereference the container made here, so this call comes first.
  void start(bool tv = false, state::RemoteConfigState remote = {}) {
    shell::PlatformInfo platform;
    platform.packageInfo.version = QStringLiteral("1.2.3");
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        ui::dialogPresenterProvider.overrideWithValue(std::shared_ptr<ui::DialogPresenter>(presenter)),
        ui::dialogAvailabilityProvider.overrideWithValue(ui::DialogAvailability::availableNow()),
        state::secureStorageProvider.overrideWithValue(std::make_shared<state::SecureStorage>(messenger)),
        state::isTVProvider.overrideWithValue(tv),
        shell::platformInfoProvider.overrideWithValue(platform),
        state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
    });
    // Published before the scope and the page exist, so the page starts with this configuration
    // instead of changing to it.
    publish(std::move(remote));
    new state::ProviderScope(*container, engine);
  }
  void publish(state::RemoteConfigState remote) {
    container->readNotifier(services::remoteConfigStateStoreProvider)->publish(std::move(remote));
  }
  state::RemoteConfigState remote() { return container->read(services::remoteConfigStateStoreProvider); }
  void show(int width, int height = 800) {
    ASSERT_NO_FATAL_FAILURE(test::loadScreen(
        engine, view, QUrl::fromLocalFile(QStringLiteral(QIRVO_ACCOUNT_TEST_QML "/LoginHost.qml")),
        {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}}));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, width, height));
    navigator->pushPage(QUrl(QStringLiteral("qrc:/Qirvo/Account/qml/LoginPage.qml")));
    ASSERT_TRUE(find("loginPage"));
  }
  // Waits up to three seconds and records a failure if the item never appears. Checks that an item
  // is absent call test::findItem instead, since a miss here fails the test.
  QQuickItem* find(const QString& name) {
    QQuickItem* item = nullptr;
    if (!QTest::qWaitFor([&] { return view->rootObject() && (item = test::findItem(view->rootObject(), name)); }, 3000))
      ADD_FAILURE() << "no " << name.toStdString();
    return item;
  }
  bool shown(const QString& name) {
    return QTest::qWaitFor([&] {
      QQuickItem* item = view->rootObject() ? test::findItem(view->rootObject(), name) : nullptr;
      return item && item->isVisible();
    }, 3000);
  }
  bool gone(const QString& name) {
    return QTest::qWaitFor([&] {
      QQuickItem* item = test::findItem(view->rootObject(), name);
      return !item || !item->isVisible();
    }, 3000);
  }
  QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
  // The event goes to a window position, the middle of the item, so anything lying over the item
  // can take the click instead.
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, sceneRect(target).center().toPoint());
  }
  // A page still in transition could give shifted positions and mixed colours, so the routes come
  // to rest before the frame is taken.
  QImage settled() {
    EXPECT_TRUE(test::waitForRoutesAtRest(*view));
    return test::stillFrame(*view);
  }
  // Reads the colour from the engine's own ColorScheme singleton, so that expectations are not
  // tied to fixed colour values. An invalid colour comes back if the singleton is missing.
  QColor role(const char* name) {
    auto* scheme = engine.singletonInstance<ui::ColorScheme*>(qmlTypeId("Qirvo.Ui", 1, 0, "ColorScheme"));
    return scheme ? scheme->color(QString::fromLatin1(name)) : QColor();
  }
  // Mixes each channel as top times alpha plus below times the rest: black at 138/255 over white
  // gives 117 of 255.
  static QColor blend(QColor top, double alpha, QColor below) {
    return QColor::fromRgbF(top.redF() * alpha + below.redF() * (1 - alpha),
                            top.greenF() * alpha + below.greenF() * (1 - alpha),
                            top.blueF() * alpha + below.blueF() * (1 - alpha));
  }
  LoginPageModel* model() {
    QQuickItem* page = find("loginPage");
    return page ? page->findChild<LoginPageModel*>() : nullptr;
  }

  platform::Messenger messenger;
  test::FakeSecureHost host{messenger};
  std::shared_ptr<test::RecordingDialogPresenter> presenter = std::make_shared<test::RecordingDialogPresenter>();
  test::RecordingMessageOverlay overlay;
  std::unique_ptr<state::ProviderContainer> container;
  QQmlEngine engine;
  std::unique_ptr<ui::Navigator> navigator = std::make_unique<ui::Navigator>();
  std::unique_ptr<QQuickView> view;
  int webLogins = 0;
  int qrDialogs = 0;
  async::Completer<void> qrClosed;
  std::vector<QString> qrLinks;
};

TEST_F(LoginPageScreen, TheBarIsAtMost350WideInThePrimaryColourAndItsPartsAct) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const int width : {320, 1000}) {
    SCOPED_TRACE(width);
    // The old view goes first because its root was given a pointer to the navigator that is
    // replaced next.
    view.reset();
    navigator = std::make_unique<ui::Navigator>();
    navigator->setMessageOverlay(&overlay);
    webLogins = qrDialogs = 0;
    ASSERT_NO_FATAL_FAILURE(show(width));
    QQuickItem* bar = find("desktop-login-actions");
    ASSERT_TRUE(bar);
    const QImage shot = settled();
    test::KeepOnFailure keep(shot, QStringLiteral("login_page_%1").arg(width));
    const QRectF at = sceneRect(bar);
    EXPECT_EQ(at.height(), 56);
    // Leaves 64 free up to the limit: 256 at a width of 320, and 350 at 1000, where 936 would be
    // available.
    EXPECT_EQ(at.width(), std::min(350, width - 64));
    EXPECT_NEAR(at.center().x(), width / 2.0, 1);
    EXPECT_TRUE(test::nearColor(test::colorAt(shot, QPoint(int(at.left()) + 30, int(at.top()) + 6)), role("primary"), 4));
    EXPECT_FALSE(find("loginConfigNotice")->isVisible());
    EXPECT_EQ(find("loginVersionLine")->property("text").toString(),
              QStringLiteral("版本: ") + shell::appVersionLabel(QStringLiteral("1.2.3")));
    EXPECT_TRUE(find("loginProductNotice")->isVisible());
    EXPECT_EQ(find("loginProductNotice")->property("text").toString(), QStringLiteral("Qirvo VPN for macOS"));

    QQuickItem* qr = find("desktop-qr-login-action");
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->width(), 68);
    click(qr);
    click(qr);  // the first dialog is still open
    // Returns as soon as the count reaches one, so a late second dialog would not be noticed here;
    // the check after the login click catches it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return qrDialogs == 1; }, 2000));
    click(find("desktopLoginAction"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return webLogins == 1; }, 2000));
    EXPECT_EQ(qrDialogs, 1);
    // Ends this pass's dialog and gives the next pass a fresh completer, so that its QR click
    // opens a dialog that stays open again.
    qrClosed.complete();
    qrClosed = {};
  }
}

TEST_F(LoginPageScreen, TheNoticeAndTheBarrierAreDrawnInTheirColours) {
  state::RemoteConfigState failing;
  failing.hasConnectionFailure = true;
  ASSERT_NO_FATAL_FAILURE(start(false, failing));
  ASSERT_NO_FATAL_FAILURE(show(320));
  ASSERT_TRUE(shown("loginConfigNotice"));
  QImage shot = settled();
  test::KeepOnFailure keepNotice(shot, QStringLiteral("login_page_notice"));
  const QRectF notice = sceneRect(find("loginConfigNotice"));
  EXPECT_EQ(notice.left(), 24);
  EXPECT_EQ(notice.top(), 16);
  EXPECT_EQ(notice.width(), 320 - 48);
  const QColor surface = role("surface");
  // The notice is translucent, so the expected colour is its container colour at 58 % over the
  // page's surface. The sample lies 4 in from the lower left corner.
  EXPECT_TRUE(test::nearColor(test::colorAt(shot, QPoint(int(notice.left()) + 4, int(notice.bottom()) - 4)),
                              blend(role("errorContainer"), 0.58, surface), 4));
  EXPECT_EQ(find("loginConfigNoticeText")->property("text").toString(), l10n::Messages().remoteConfigConnectionFailedNotice());

  // The loading flag from anywhere: the barrier over the whole page and the card.
  container->readNotifier(state::runtimeAppStateProvider)->setLoading(true);
  ASSERT_TRUE(shown("loginBlockingOverlayCard"));
  // The card's spinner turns: no frame is still.
  EXPECT_TRUE(test::waitForRoutesAtRest(*view));
  shot = test::nextFrame(*view);
  test::KeepOnFailure keepBarrier(shot, QStringLiteral("login_page_barrier"));
  // The point is near the lower left corner of the window, clear of the card, where the page's
  // surface shows through the black barrier.
  EXPECT_TRUE(test::nearColor(test::colorAt(shot, QPoint(3, 790)), blend(QColor(Qt::black), 138 / 255.0, surface), 4));
  container->readNotifier(state::runtimeAppStateProvider)->setLoading(false);
  EXPECT_TRUE(gone("loginBlockingOverlayCard"));
}

TEST_F(LoginPageScreen, TheSiteCodeLayoutFollowsTheConfigurationLiveAndHasNoQrControl) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(show(1000));
  ASSERT_TRUE(find("desktop-qr-login-action"));
  // Later steps keep changing this one copy, so each publish carries the earlier changes too.
  state::RemoteConfigState next = remote();
  next.showSiteCodeInput = true;
  publish(next);
  ASSERT_TRUE(shown("loginSiteCodeLayout"));
  EXPECT_FALSE(test::findItem(view->rootObject(), QStringLiteral("desktop-qr-login-action")));
  EXPECT_FALSE(test::findItem(view->rootObject(), QStringLiteral("loginRegisterLink")));
  EXPECT_FALSE(find("loginProductNotice")->isVisible());

  // A site code stored later fills the blank field; typed text then stays.
  next.siteCode = std::string("  LATE ");
  publish(next);
  QQuickItem* field = find("loginSiteCodeField");
  ASSERT_TRUE(field);
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->property("text").toString() == QLatin1String("LATE"); }, 2000));
  field->setProperty("text", QStringLiteral("typed"));
  next.siteCode = std::string("OTHER");
  publish(next);
  // Nothing is expected to change, so there is no condition to wait for; the pause gives a wrong
  // overwrite time to show up.
  QTest::qWait(50);
  EXPECT_EQ(model()->siteCodeText(), QStringLiteral("typed"));

  next.showSiteCodeInput = false;
  publish(next);
  EXPECT_TRUE(shown("desktop-qr-login-action"));
}

TEST_F(LoginPageScreen, ARepairThatFailsKeepsTheButtonAndOneThatSucceedsRemovesIt) {
  host.replyOverride[QStringLiteral("needsRepair")] = true;
  // Only the first repair fails, so the second attempt in this test can succeed with the same
  // setup.
  host.failNext[QStringLiteral("repair")] = 1;
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(show(1000));
  ASSERT_TRUE(shown("loginRepairButton"));

  click(find("loginRepairButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->confirms.size() == 1; }, 2000));
  EXPECT_EQ(presenter->confirms.front().title, kRepair);
  presenter->answerConfirm(true);
  // The guard's error dialog, titled by its label.
  ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->confirms.size() == 1; }, 2000));
  EXPECT_EQ(presenter->confirms.front().title, kRepair);
  presenter->answerConfirm(std::nullopt);
  // The flag has to fall after a failure as well, with the button still there for another try.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !model()->repairing(); }, 2000));
  EXPECT_TRUE(find("loginRepairButton")->isVisible());
  EXPECT_TRUE(overlay.shown.empty());

  // Holds back the next host answer, so the repair is still running when the barrier is checked;
  // releaseHeld() then lets it end.
  host.holdNext = 1;
  click(find("loginRepairButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->confirms.size() == 1; }, 2000));
  presenter->answerConfirm(true);
  // While the host works, the loading flag puts the barrier over the page.
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.heldCount() == 1; }, 2000));
  EXPECT_TRUE(shown("loginBlockingOverlayCard"));
  host.releaseHeld();
  EXPECT_TRUE(gone("loginRepairButton"));
  EXPECT_TRUE(gone("loginBlockingOverlayCard"));
  // Compares the full list, so the whole test must have produced exactly one message.
  EXPECT_EQ(overlay.texts(), std::vector<QString>{QStringLiteral("安全存储已重置，请重新启动应用")});
}

TEST_F(LoginPageScreen, OnTvLoginHasTheFocusAndRegisterIsAQrCode) {
  // The argument overrides isTVProvider, and the page then draws the TV buttons in place of the
  // bar.
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_NO_FATAL_FAILURE(show(1000));
  QQuickItem* loginButton = find("tvLoginButton");
  ASSERT_TRUE(loginButton);
  ASSERT_TRUE(find("tvQrLoginButton"));
  EXPECT_FALSE(test::findItem(view->rootObject(), QStringLiteral("desktop-login-actions")));
  // Keyboard focus is only active inside an active window, so this comes before the focus check
  // and the key presses.
  ASSERT_TRUE(test::holdActive(*view));
  EXPECT_TRUE(QTest::qWaitFor([&] { return loginButton->hasActiveFocus(); }, 3000));
  const QRectF first = sceneRect(loginButton);
  const QRectF second = sceneRect(find("tvQrLoginButton"));
  EXPECT_EQ(first.height(), 56);
  EXPECT_EQ(second.top() - first.bottom(), 16);
  EXPECT_LE(first.width(), 350);

  test::pressKey(*view, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return webLogins == 1; }, 2000));
  // Down moves the focus from the login button to the QR button below it, and Return then presses
  // that one.
  test::pressKey(*view, Qt::Key_Down);
  test::pressKey(*view, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return qrDialogs == 1; }, 2000));

  state::RemoteConfigState next = remote();
  next.siteConfig = services::builtInSiteConfig();
  // The link shown as a QR code has to begin with the address published here, which proves that it
  // follows the live configuration.
  next.siteConfig->baseUrl = "https://site.test";
  publish(next);
  click(find("loginRegisterLink"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return qrLinks.size() == 1; }, 2000));
  EXPECT_TRUE(qrLinks.at(0).startsWith(QLatin1String("https://site.test")));
}

}  // namespace
}  // namespace qirvo::account
