// The home page and the message overlay as drawn under Xvfb, with the root's
// scale of seven eighths: the bar or the rail by the logical width, the update
// badge, the message cards and the warning banner.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QPointer>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/l10n/messages.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/startup/app_path.h"
#include "app/shell/timers/rendered_frame_scheduler.h"
#include "app/shell/window/system.h"
#include "app/state/async/timer_factory.h"
#include "app/state/derived/group_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/provider/provider_bridge.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/ports/late_frame_scheduler.h"
#include "app/ui/messages/app_message_overlay_state.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/quick_setup.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/memory_config_store.h"
#include "tests/support/screenshot.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
// The dashboard destination is the screens module's page.
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)

namespace qirvo::ui {
namespace {

const QColor kBadge(244, 67, 54);

// The viewers' destinations show only while their settings are on.
class ViewersShownConfigStore final : public state::ConfigStore {
 public:
  state::Config build() override {
    state::Config config = state::defaultConfig();
    config.appSetting.showLogs = true;
    config.appSetting.showConnections = true;
    return config;
  }
};

class ShellScreens : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    new state::ProviderScope(container, engine);
    view = std::make_unique<QQuickView>(&engine, nullptr);
    container.read(uiFrameSchedulerProvider)
        ->bind(std::make_shared<shell::RenderedFrameScheduler>(shell::quickWindowFrameSource(view.get()), nullptr,
                                                               timers));
    container.read(navigatorAttachedProvider);
    ASSERT_NO_FATAL_FAILURE(
        test::loadScreen(engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")),
                         {{QStringLiteral("navigatorKey"), QVariant::fromValue(container.read(navigatorKeyProvider).get())}}));
  }
  void TearDown() override {
    view.reset();
    container.dispose();
  }
  void open(int width, int height = 500) {
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, width, height));
    navigatorOf(*container.read(navigatorKeyProvider))->pushPage(QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/HomePage.qml")));
    settle("the home page", [&] { return item("homePages") != nullptr; });
  }
  // Waits until `step` has come about with the routes at rest, then until
  // nothing on the window moves any more (page slides, card entrances, swipes).
  template <typename Pred>
  void settle(const char* step, Pred done) {
    ASSERT_TRUE(test::waitForRoutesAtRest(*view, done)) << step;
    test::stillFrame(*view);
  }
  // The page view stands on the page of `label`.
  bool standsOn(const char* label) {
    QQuickItem* page = item(("page:" + std::string(label)).c_str());
    return page && page->isVisible() && page->x() == 0;
  }
  // The message cards shown, once each has entered.
  int enteredCards() {
    QQuickItem* column = item("messageColumn");
    if (!column) return 0;
    int n = 0;
    for (QQuickItem* child : column->childItems())
      if (child->objectName().startsWith("messageCard:")) {
        if (child->property("t").toDouble() < 1.0) return -1;
        ++n;
      }
    return n;
  }
  int shownCount(QQuickItem* from, const QString& name) {
    int n = from->objectName() == name && from->isVisible();
    for (QQuickItem* child : from->childItems()) n += shownCount(child, name);
    return n;
  }
  // Route contents hang in the visual tree only.
  static QQuickItem* find(QQuickItem* from, const QString& name) {
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
  }
  QQuickItem* item(const char* name) { return find(view->rootObject(), QString::fromLatin1(name)); }
  bool shown(const char* name) {
    QQuickItem* i = item(name);
    return i && i->isVisible();
  }
  AppMessageOverlayState* overlay() {
    return view->rootObject()->property("messages").value<AppMessageOverlayState*>();
  }

  async::SystemTimerFactory timers;
  state::ProviderContainer container{
      {state::runtimeAppStateProvider.overrideWith([] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
       state::configStoreProvider.overrideWith([] { return std::make_shared<ViewersShownConfigStore>(); }),
       // The viewers read the app's paths.
       shell::systemProvider.overrideWithValue(std::make_shared<shell::System>()),
       shell::appPathProvider.overrideWithValue(std::make_shared<shell::AppPath>()),
       // A ready start button: the dashboard draws no spinning placeholder, so frames settle.
       state::startButtonSelectorStateProvider.overrideWithValue(state::StartButtonSelectorState{true, true})}};
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;
};

TEST_F(ShellScreens, TheBarAtLogical600AndTheRailJustAbove) {
  open(525);  // 600 logical
  EXPECT_EQ(container.read(state::viewWidthProvider), 600);
  EXPECT_TRUE(shown("navigationBar"));
  EXPECT_FALSE(shown("sideRail"));
  QImage shot = test::nextFrame(*view);
  test::KeepOnFailure keep(shot, "shell_bar_600");
  EXPECT_TRUE(test::nearColor(test::colorAt(shot, {5, 500 - 3}), QColor(0xEF, 0xEC, 0xF7), 6))
      << "the bar's surface container along the bottom: " << test::colorAt(shot, {5, 497}).name().toStdString();
  EXPECT_NEAR(item("navigationBar")->height(), 80, 0.5);

  view->resize(526, 500);  // 601.1 logical
  settle("the new width reported", [&] { return container.read(state::viewWidthProvider) != 600; });
  EXPECT_GT(container.read(state::viewWidthProvider), 600);
  EXPECT_TRUE(shown("sideRail"));
  EXPECT_FALSE(shown("navigationBar"));
  shot = test::nextFrame(*view);
  keep.update(shot);
  EXPECT_TRUE(test::nearColor(test::colorAt(shot, {10, 250}), QColor(0xEF, 0xEC, 0xF7), 6)) << "the rail at the left";
  EXPECT_NEAR(container.read(state::runtimeAppStateProvider).sideWidth, 80, 0.5) << "the rail's logical width";
}

TEST_F(ShellScreens, KeptPagesStayOffScreenAndTheDashboardIsReleased) {
  open(900);
  ASSERT_TRUE(item("dashboardPage"));
  auto& runtime = *container.readNotifier(state::runtimeAppStateProvider);
  runtime.toPage(state::PageLabel::logs);
  settle("on the logs page", [&] { return standsOn("logs"); });
  EXPECT_EQ(item("dashboardPage"), nullptr) << "released off screen";
  QQuickItem* logs = item("logsPage");
  ASSERT_TRUE(logs);
  EXPECT_TRUE(logs->isVisible());
  runtime.toPage(state::PageLabel::connections);
  settle("on the connections page", [&] { return standsOn("connections"); });
  EXPECT_EQ(item("logsPage"), logs) << "kept alive";
  EXPECT_FALSE(logs->isVisible()) << "hidden while another page is current";
  EXPECT_TRUE(item("connectionsPage")->isVisible());
}

// Closing the view takes the shell's pages, kept or not, its message cards and
// their overlay state with it; later changes of the app state reach none of them.
TEST_F(ShellScreens, NothingOfTheShellOutlivesItsView) {
  open(900);
  auto& runtime = *container.readNotifier(state::runtimeAppStateProvider);
  runtime.toPage(state::PageLabel::logs);
  settle("on the logs page", [&] { return standsOn("logs"); });
  runtime.toPage(state::PageLabel::connections);
  overlay()->show(QStringLiteral("Copy success"));
  settle("the card on the connections page", [&] { return standsOn("connections") && enteredCards() == 1; });
  const QPointer<QQuickItem> kept = item("logsPage");
  const QPointer<QQuickItem> current = item("connectionsPage");
  const QPointer<QQuickItem> card = item("messageCardBody");
  const QPointer<AppMessageOverlayState> messages = overlay();
  ASSERT_TRUE(kept && current && card && messages);

  view.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_TRUE(kept.isNull()) << "the kept page";
  EXPECT_TRUE(current.isNull()) << "the current page";
  EXPECT_TRUE(card.isNull()) << "the message card";
  EXPECT_TRUE(messages.isNull()) << "the overlay state";
  runtime.toPage(state::PageLabel::dashboard);
  QCoreApplication::processEvents();
}

// The destinations' texts and the pages' titles follow a language change in
// both layouts (the bar's pages sit in navigators of their own).
TEST_F(ShellScreens, DestinationTextsAndPageTitlesFollowTheLanguage) {
  l10n::Messages::load(l10n::Locale("en"));
  open(525);
  container.readNotifier(state::runtimeAppStateProvider)->toPage(state::PageLabel::logs);
  for (const char* destinationName : {"barItem:logs", "railItem:logs"}) {
    SCOPED_TRACE(destinationName);
    settle("on the logs page", [&] { return standsOn("logs") && item(destinationName) && item("logsPage"); });
    QQuickItem* destination = item(destinationName);
    QQuickItem* page = item("logsPage");
    ASSERT_TRUE(destination && page);
    QQuickItem* title = find(page, QStringLiteral("appBarTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(destination->property("text").toString(), "Logs");
    EXPECT_EQ(title->property("text").toString(), "Logs");
    l10n::Messages::load(l10n::Locale("ja"));
    EXPECT_EQ(destination->property("text").toString(), "ログ");
    EXPECT_EQ(title->property("text").toString(), "ログ");
    l10n::Messages::load(l10n::Locale("en"));
    EXPECT_EQ(destination->property("text").toString(), "Logs") << "and back";
    EXPECT_EQ(title->property("text").toString(), "Logs") << "and back";
    view->resize(900, 500);  // the rail's layout next
  }
}

// The controls' Material theme follows our scheme, for everything under the root.
TEST_F(ShellScreens, TheControlsThemeFollowsTheColorScheme) {
  open(900);
  auto* scheme = engine.singletonInstance<ColorScheme*>(qmlTypeId("Qirvo.Ui", 1, 0, "ColorScheme"));
  ASSERT_TRUE(scheme);
  QQmlComponent probeType(&engine);
  probeType.setData("import QtQuick\nimport QtQuick.Controls.Material\n"
                    "Item { readonly property int theme: Material.theme }",
                    QUrl());
  std::unique_ptr<QObject> probe(probeType.create());
  ASSERT_TRUE(probe) << probeType.errorString().toStdString();
  qobject_cast<QQuickItem*>(probe.get())->setParentItem(item("qirvoScaledRoot"));
  const int light = 0, dark = 1;  // Material.Light, Material.Dark
  const bool wasDark = scheme->dark();
  for (const bool on : {true, false, true}) {
    scheme->setDark(on);
    EXPECT_EQ(probe->property("theme").toInt(), on ? dark : light) << on;
  }
  scheme->setDark(wasDark);
}

TEST_F(ShellScreens, TheUpdateBadgeIsARedDotOnMe) {
  open(500);
  EXPECT_EQ(test::findColor(test::nextFrame(*view), kBadge, 3).count, 0);
  container.readNotifier(state::showUpdateBadgeProvider)->set();
  settle("the badge shown", [&] { return shownCount(view->rootObject(), QStringLiteral("updateBadge")) == 1; });
  const QImage shot = test::nextFrame(*view);
  test::KeepOnFailure keep(shot, "shell_badge");
  const test::ColorBox dot = test::findColor(shot, kBadge, 3);
  EXPECT_NEAR(dot.box.width(), 7, 1) << "8 across, drawn at seven eighths";
  EXPECT_GT(dot.box.center().x(), 500 * 2 / 3) << "on the last destination, me";
  EXPECT_GT(dot.box.center().y(), 500 - 70);
}

TEST_F(ShellScreens, ThreeCardsStackEightApartAndAtMost520Wide) {
  open(800);
  overlay()->show(QStringLiteral("Copy success"));
  overlay()->show(QString(200, QLatin1Char('w')));
  overlay()->show(QStringLiteral("Update Success"));
  overlay()->show(QStringLiteral("Update Success"));
  settle("the cards entered", [&] { return enteredCards() == 3; });
  QQuickItem* column = item("messageColumn");
  ASSERT_TRUE(column);
  std::vector<QQuickItem*> cards;
  for (QQuickItem* child : column->childItems())
    if (child->objectName().startsWith("messageCard:")) cards.push_back(child);
  ASSERT_EQ(cards.size(), 3u);
  std::ranges::sort(cards, {}, [](QQuickItem* c) { return c->y(); });
  for (std::size_t i = 0; i < cards.size(); ++i) {
    EXPECT_LE(cards[i]->width(), 520);
    EXPECT_NEAR(cards[i]->x() + cards[i]->width() / 2, column->width() / 2, 1) << "centred";
    if (i > 0) {
      EXPECT_NEAR(cards[i]->y() - (cards[i - 1]->y() + cards[i - 1]->height()), 8, 0.5);
    }
  }
  EXPECT_NEAR(cards[1]->width(), 520, 0.5) << "a long text fills the limit";
  const QImage shot = test::nextFrame(*view);
  test::KeepOnFailure keep(shot, "shell_three_cards");
  // The inverse surface at 92 % over the page.
  EXPECT_GT(test::findColor(shot, QColor(0x43, 0x43, 0x4C), 12).count, 2000);
  int badges = 0;
  for (QQuickItem* card : cards)
    if (QQuickItem* badge = find(card, QStringLiteral("repeatBadge")); badge && badge->isVisible()) ++badges;
  EXPECT_EQ(badges, 1) << "the merged card counts 2";
}

TEST_F(ShellScreens, ASwipedCardLeavesAtOnce) {
  open(800);
  overlay()->show(QStringLiteral("Copy success"));
  overlay()->show(QStringLiteral("Update Success"));
  settle("the cards entered", [&] { return enteredCards() == 2; });
  QQuickItem* card = item("messageCardBody");
  ASSERT_TRUE(card);
  const QPoint from = card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint();
  QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
  for (int dx = 10; dx <= 300; dx += 10) QTest::mouseMove(view.get(), from + QPoint(dx, 0), 5);
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(300, 0));
  settle("one card left", [&] { return overlay()->visible().size() == 1u; });
  ASSERT_EQ(overlay()->visible().size(), 1u);
  EXPECT_EQ(overlay()->visible()[0].text, "Update Success");
}

TEST_F(ShellScreens, TheBannerShowsTheProblemsUntilClosed) {
  open(700);
  EXPECT_FALSE(shown("warningBanner"));
  overlay()->setBannerInputs({QStringLiteral("navigatorKey has no context/state during init")}, true, std::nullopt);
  settle("the banner shown", [&] { return shown("warningBanner"); });
  ASSERT_TRUE(shown("warningBanner"));
  QQuickItem* banner = item("warningBanner");
  EXPECT_NEAR(banner->width(), std::min(700 / 0.875 - 24, 520.0), 0.5);
  EXPECT_NEAR(banner->y(), 68, 0.5);
  const QPointF close = item("warningBannerClose")->mapToScene({16, 16});
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, close.toPoint());
  settle("the banner closed", [&] { return !shown("warningBanner"); });
  EXPECT_FALSE(shown("warningBanner"));
}

}  // namespace
}  // namespace qirvo::ui
