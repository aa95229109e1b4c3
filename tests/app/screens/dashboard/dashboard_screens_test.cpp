// The dashboard as drawn under Xvfb at a narrow and a wide window, a short
// and a tall body: the column's edges, the start button's face (primary when
// running, neutral when stopped), the chip's dot and its menu, the delay
// badge's colour, and a proxy name drawn as written, tags and all.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "app/screens/dashboard/dashboard_layout.h"
#include "app/screens/dashboard/proxy_mode_chip.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/state/derived/group_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/format/color_scheme.h"
#include "app/ui/navigation/navigator.h"
#include "tests/app/screens/dashboard/dashboard_rig.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/lifecycle_probe.h"
#include "tests/support/screenshot.h"

// A statically linked QML module can be left out of the program unless something names its plugin;
// the pages loaded from qrc:/Qirvo and the modules they import depend on these imports.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)

namespace qirvo::screens {
namespace {

using Size = std::tuple<int, int>;

proxies::Group group(std::string first) {
  std::vector<proxies::Proxy> all;
  for (std::string name : {first, std::string("other")})
    all.push_back(proxies::Proxy{}.with(&proxies::Proxy::name, name, &proxies::Proxy::type, std::string("Shadowsocks")));
  return proxies::Group{}.with(&proxies::Group::name, std::string("Proxy"), &proxies::Group::all,
                               records::List<proxies::Proxy>(all), &proxies::Group::now,
                               std::optional<std::string>(first));
}

// What the view tests share: a root container whose app state knows the
// window's size, the engine and the view, and the look-ups.
class DashboardView {
 protected:
  DashboardView(int width, int height) : width_(width), height_(height) {}
  int width() const { return width_; }
  int height() const { return height_; }
  void open() {
    // The container has to hold its state and be tied to the engine before the page is loaded. An
    // ASSERT only leaves the function it stands in, hence the ASSERT_NO_FATAL_FAILURE here and in
    // the tests that call this.
    rig.runtime().setIsInit(true);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
    new state::ProviderScope(*rig.container, engine);
    ASSERT_NO_FATAL_FAILURE(
        qirvo::test::loadScreen(engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Screens/DashboardPage.qml")), {}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, width(), height()));
  }
  // Waits up to 3 s with the event loop running. A miss is recorded as a failure and null is
  // returned, so the caller still has to check the pointer before using it.
  QQuickItem* find(const char* name) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (item = qirvo::test::findItem(view->rootObject(), QString::fromLatin1(name))) != nullptr; }, 3000))
        << name;
    return item;
  }
  // A frame after the post-frame steps and fake timers ran and the views'
  // own transitions (250 ms at most) ended; a spinning ring keeps the window
  // from ever being still.
  QImage settled() {
    // One round may not be enough: a frame can queue post-frame steps, these and the timers can
    // change state, and the change needs another frame to be drawn.
    for (int i = 0; i < 4; ++i) {
      qirvo::test::nextFrame(*view);
      rig.frames->endFrame();
      rig.fixture.time->flush();
    }
    QTest::qWait(400);
    return qirvo::test::nextFrame(*view);
  }
  QRectF scene(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
  // p is in scene units and the shot in device pixels, so at a ratio of 2 the point (10, 20) is
  // read at (20, 40).
  QColor at(const QImage& shot, QPointF p) {
    return qirvo::test::colorAt(shot, (p * shot.devicePixelRatio()).toPoint());
  }
  // Asks the engine's own ColorScheme, so an expected colour follows the scheme in use. It needs
  // the Qirvo.Ui module to be registered already, and gives an invalid colour when the singleton
  // is not found.
  QColor role(const char* name) {
    auto* scheme = engine.singletonInstance<ui::ColorScheme*>(qmlTypeId("Qirvo.Ui", 1, 0, "ColorScheme"));
    return scheme ? scheme->color(QString::fromLatin1(name)) : QColor();
  }
  std::string url() { return rig.container->read(services::remoteConfigStateStoreProvider).connectivityCheckUrl; }

 private:
  // These must stay above rig: its initialiser calls seed(), which reads both, and members are set
  // up in order of declaration.
  int width_;
  int height_;

 protected:
  qirvo::test::DashboardRig rig{{state::runtimeAppStateProvider.overrideWith([s = seed()] {
    return std::make_shared<state::RuntimeAppState>(s);
  })}};
  // Members go in reverse order: the view, then the engine it was loaded with, then the rig whose
  // container the page uses. Moving rig below these would take the container from a live page.
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;

 private:
  state::AppState seed() const {
    state::AppState s;
    s.viewSize = {static_cast<double>(width_), static_cast<double>(height_)};
    return s;
  }
};

class DashboardScreens : public DashboardView, public testing::TestWithParam<Size> {
 protected:
  // GetParam is static, so it can be called here although the TestWithParam base is built after
  // DashboardView.
  DashboardScreens() : DashboardView(std::get<0>(GetParam()), std::get<1>(GetParam())) {}
};

TEST_P(DashboardScreens, TheColumnSitsWhereTheLayoutPutsIt) {
  ASSERT_NO_FATAL_FAILURE(open());
  settled();
  QQuickItem* body = find("dashboardBody");
  QQuickItem* column = find("dashboardColumn");
  ASSERT_TRUE(body && column);
  // The expected layout is worked out from the body as drawn, not from the window. For a body 800
  // wide the left edge is (800 - 520) / 2 = 140, for 400 it is (400 - 352) / 2 = 24.
  const DashboardLayout layout = dashboardLayout(body->width(), body->height(), false);
  const QRectF c = scene(column);
  EXPECT_NEAR(c.width(), layout.columnWidth, 0.5);
  EXPECT_NEAR(c.left(), (body->width() - layout.columnWidth) / 2, 0.5) << "centred across the body";
  // The column itself starts at the inset at every size; centring and spreading are a matter of
  // the children inside it.
  EXPECT_NEAR(c.top(), layout.verticalInset, 0.5);
  EXPECT_LE(c.right(), body->width() + 0.5);
}

TEST_P(DashboardScreens, TheButtonsFaceIsPrimaryWhileRunningAndNeutralWhenStopped) {
  ASSERT_NO_FATAL_FAILURE(open());
  QQuickItem* face = find("startButtonFace");
  ASSERT_TRUE(face);
  QImage shot = settled();
  // Taken once, after the layout came to rest, so that both shots are read at the same point.
  const QPointF centre = scene(face).center();
  const QColor stopped = at(shot, centre);
  // A running phase without a start time still counts as disconnected, so both are set.
  rig.runtime().setStartMs(rig.container->read(state::wallClockProvider)());
  rig.runtime().setVpnPhase(state::VpnPhase::running);
  rig.ticker.advance(std::chrono::milliseconds(1000));
  shot = settled();
  qirvo::test::KeepOnFailure keep(shot, QStringLiteral("dashboard_button_%1x%2").arg(width()).arg(height()));
  const QColor running = at(shot, centre);
  EXPECT_TRUE(face->isVisible());
  // The gradient runs from primary to primaryContainer: the centre is their mix.
  const QColor p = role("primary"), pc = role("primaryContainer");
  const QColor mix((p.red() + pc.red()) / 2, (p.green() + pc.green()) / 2, (p.blue() + pc.blue()) / 2);
  EXPECT_TRUE(qirvo::test::nearColor(running, mix, 40))
      << running.name().toStdString() << " vs " << mix.name().toStdString();
  // The same tolerance as above, so one colour cannot pass as both running and stopped.
  EXPECT_FALSE(qirvo::test::nearColor(stopped, mix, 40)) << "stopped: " << stopped.name().toStdString();
}

TEST_P(DashboardScreens, TheChipsDotAndTheBadgeShowTheirColours) {
  rig.setProxyMode(false, true);
  rig.runtime().setGroups(records::List<proxies::Group>{group("A")});
  ASSERT_NO_FATAL_FAILURE(open());
  QQuickItem* dot = find("proxy-mode-dot");
  QQuickItem* badge = find("delay-badge-text");
  ASSERT_TRUE(dot && badge);
  QImage shot = settled();
  // 700 lies in the middle tone. The name and the URL have to be the ones the badge looks up, or
  // it would stay at its unmeasured text.
  rig.runtime().setDelay({"A", url(), std::int64_t(700)});
  shot = settled();
  qirvo::test::KeepOnFailure keep(shot, QStringLiteral("dashboard_chip_badge_%1x%2").arg(width()).arg(height()));
  // Compared with the item's own colour, so this checks that the dot is drawn, not which colour
  // belongs to the mode.
  const QColor dotColor = dot->property("color").value<QColor>();
  EXPECT_TRUE(qirvo::test::nearColor(at(shot, scene(dot).center()), dotColor, 30)) << dotColor.name().toStdString();
  const QRectF chip = scene(find("proxy-mode-chip"));
  EXPECT_LE(chip.right(), width() + 0.5);
  EXPECT_GE(chip.left(), 0);
  EXPECT_EQ(badge->property("text").toString(), "700 ms");
  const QRectF b = scene(badge);
  // Letters are thin and have soft edges, so no single pixel is sure to be pure orange: the
  // badge's rectangle is cut out in device pixels and the ones near orange are counted.
  const QImage band = shot.copy(QRectF(b.topLeft() * shot.devicePixelRatio(), b.size() * shot.devicePixelRatio()).toRect());
  EXPECT_GT(qirvo::test::findColor(band, QColor("#FF9800"), 60).count, 5) << "the orange of 500–999 ms";
}

TEST_P(DashboardScreens, AProxyNameWithTagsIsShownAsWritten) {
  rig.runtime().setGroups(records::List<proxies::Group>{group("<b>x</b>")});
  ASSERT_NO_FATAL_FAILURE(open());
  QQuickItem* name = find("current-node-name");
  ASSERT_TRUE(name);
  settled();
  // The name may be split over several text items, so the visible ones are joined. Either form
  // will do: the tags raw, or escaped for an item that reads markup.
  QString shown;
  for (QQuickItem* t : name->findChildren<QQuickItem*>())
    if (t->inherits("QQuickText") && t->isVisible()) shown += t->property("text").toString();
  EXPECT_TRUE(shown.contains(QStringLiteral("<b>x</b>")) || shown.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")))
      << shown.toStdString();
  // An item holding raw tags must be set to plain text; Qt's default format would take them for
  // markup and show a bold x.
  for (QQuickItem* t : name->findChildren<QQuickItem*>())
    if (t->inherits("QQuickText") && t->property("text").toString().contains(QStringLiteral("<b>")))
      EXPECT_EQ(t->property("textFormat").toInt(), 0 /* Text.PlainText */);
}

// The TUN banner over a page: the empty 28 band off mobile, then the orange
// strip; the window is mobile up to 600 wide.
struct BandRow {
  int width;
  bool mobile;
};

class TunBannerScreens : public DashboardView, public testing::TestWithParam<BandRow> {
 protected:
  TunBannerScreens() : DashboardView(GetParam().width, 500) {}
};

TEST_P(TunBannerScreens, TheTunBannerDrawsItsBandAndOrangeStrip) {
  const bool mobile = GetParam().mobile;
  // Follows the same steps as open(), with the banner's file in place of the page and the state
  // the banner needs set first.
  rig.runtime().setInitPhase(state::InitPhase::completed);
  rig.runtime().setShowTunPermissionBanner(true);
  ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
  new state::ProviderScope(*rig.container, engine);
  ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(
      engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/TunPermissionBanner.qml")), {}));
  ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, width(), height()));
  QQuickItem* strip = find("tunBannerStrip");
  ASSERT_TRUE(strip);
  QImage shot = settled();
  qirvo::test::KeepOnFailure keep(shot, QStringLiteral("dashboard_tun_banner_%1").arg(width()));
  const QRectF r = scene(strip);
  EXPECT_NEAR(r.top(), mobile ? 0 : 28, 0.5) << "the band above it, none on mobile";
  EXPECT_TRUE(qirvo::test::nearColor(at(shot, QPointF(r.right() - 3, r.top() + 2)), QColor("#EF6C00"), 12));
  // 14 is the middle of the 28 band; on mobile there is no band to look at.
  if (!mobile)
    EXPECT_FALSE(qirvo::test::nearColor(at(shot, QPointF(r.right() - 3, 14)), QColor("#EF6C00"), 60)) << "the band";
}

// 600 and 601 sit on either side of the mobile limit. The name function gives w600 and the like,
// since test names take only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Widths, TunBannerScreens,
                         testing::Values(BandRow{400, true}, BandRow{600, true}, BandRow{601, false},
                                         BandRow{800, false}),
                         [](const testing::TestParamInfo<BandRow>& p) { return "w" + std::to_string(p.param.width); });

// The page torn down mid-work: a pending button sync and start request, the
// traffic row revealing, the chip tapped. Nothing it started outlives it.
TEST_P(DashboardScreens, APageTornDownMidWorkLeavesNothing) {
  rig.setProxyMode(false, true);
  rig.runtime().setGroups(records::List<proxies::Group>{group("A")});
  qirvo::test::LifecycleProbe probe(rig.fixture.time.get(), rig.frames.get());
  ASSERT_NO_FATAL_FAILURE(open());
  settled();
  QQuickItem* button = find("start-button");
  QQuickItem* chip = find("proxy-mode-chip");
  ASSERT_TRUE(button && chip);
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, scene(chip).center().toPoint());
  rig.runtime().setStartMs(rig.container->read(state::wallClockProvider)());
  rig.runtime().setVpnPhase(state::VpnPhase::running);
  rig.runtime().addTraffic({std::int64_t(10), std::int64_t(20)});
  // toggle is called by name through the meta-object, so the test needs no model type. A name that
  // no longer matched would show up below as a missing run.
  QMetaObject::invokeMethod(
      qvariant_cast<QObject*>(qirvo::test::findItem(view->rootObject(), QStringLiteral("startButtonColumn"))
                                  ->property("model")),
      "toggle");
  view.reset();
  QCoreApplication::processEvents();
  rig.frames->endFrame();  // a sync asked for before the teardown: nothing
  rig.fixture.time->advance(std::chrono::milliseconds(300));  // the armed request is the container's: it runs
  // The one run is toggle's: the request survives the page, and the sync adds none.
  EXPECT_EQ(rig.actions->runs.size(), 1u);
  EXPECT_EQ(probe.leftOver(), "");
}

// The dashboard as the shell shows it, a page on a navigator, so that the
// chip's menu opens as a route over it.
class DashboardMenuScreens : public DashboardView, public testing::TestWithParam<int> {
 protected:
  DashboardMenuScreens() : DashboardView(GetParam(), 500) {}
  // The view draws the navigator: it goes first.
  ~DashboardMenuScreens() override { view.reset(); }
  void openOnNavigator() {
    // Differs from open() in that a host for the navigator is loaded and shown first and the page
    // is pushed afterwards; the wait ends once the routes are at rest and the chip exists. System
    // proxy is on so that the menu marks an entry other than the one a test picks.
    rig.runtime().setIsInit(true);
    rig.setProxyMode(false, true);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
    new state::ProviderScope(*rig.container, engine);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(engine, view, qirvo::test::testQml("NavigatorHost.qml"),
                                                    {{QStringLiteral("navigator"), QVariant::fromValue(&navigator)}}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, width(), height()));
    page = navigator.pushPage(QUrl(QStringLiteral("qrc:/Qirvo/Screens/DashboardPage.qml")));
    ASSERT_TRUE(qirvo::test::waitForRoutesAtRest(*view, [&] { return findNow("proxy-mode-chip") != nullptr; }));
  }
  // Looks once and records no failure, which suits the waits that call it again and again, some of
  // them for an item to vanish.
  QQuickItem* findNow(const char* name) {
    return view->rootObject() ? qirvo::test::findItem(view->rootObject(), QString::fromLatin1(name)) : nullptr;
  }
  bool gone(const char* name) {
    return QTest::qWaitFor([&] { return findNow(name) == nullptr; }, 3000);
  }
  void click(QQuickItem* item) { click(scene(item).center()); }
  void click(QPointF at) { QTest::mouseClick(view.get(), Qt::LeftButton, {}, at.toPoint()); }
  // Taps the chip and waits for the menu to have entered.
  QQuickItem* openMenu() {
    click(findNow("proxy-mode-chip"));
    QQuickItem* menu = nullptr;
    EXPECT_TRUE(qirvo::test::waitForRoutesAtRest(*view, [&] { return (menu = findNow("proxy-mode-menu")) != nullptr; }))
        << "no menu";
    return menu;
  }

  // A member of the derived class, so it would go before the base's view if the destructor did not
  // reset the view.
  ui::Navigator navigator;
  ui::Route* page = nullptr;
};

// Under the chip, right edges lined up, 126 wide, inside the window at 400 and
// 800; the mode in force marked; a choice closes it and switches.
TEST_P(DashboardMenuScreens, TheMenuOpensUnderTheChipInsideTheWindowAndAChoiceSwitches) {
  ASSERT_NO_FATAL_FAILURE(openOnNavigator());
  QQuickItem* menu = openMenu();
  ASSERT_TRUE(menu);
  const QRectF chip = scene(findNow("proxy-mode-chip"));
  const QRectF m = scene(menu);
  // The window's width is given as the overlay's. The gap of 4, the 126 and the 8 are written out
  // below, so the check does not rest on proxyModeMenuGeometry alone.
  const QRectF placed = proxyModeMenuGeometry(chip, width());
  EXPECT_NEAR(m.left(), placed.left(), 0.5);
  EXPECT_NEAR(m.top(), chip.bottom() + 4, 0.5);
  EXPECT_NEAR(m.width(), std::max(126.0, chip.width()), 0.5);
  EXPECT_NEAR(m.right(), chip.right(), 0.5) << "room to the chip's left at both widths";
  EXPECT_GE(m.left(), 8 - 0.5);
  EXPECT_LE(m.right(), width() + 0.5);
  EXPECT_LE(m.bottom(), 500 + 0.5);
  qirvo::test::KeepOnFailure keep(qirvo::test::nextFrame(*view), QStringLiteral("dashboard_menu_w%1").arg(width()));
  QQuickItem* systemProxy = findNow("proxy-mode-menu-systemProxy");
  QQuickItem* tun = findNow("proxy-mode-menu-tun");
  ASSERT_TRUE(systemProxy && tun);
  EXPECT_TRUE(systemProxy->property("selected").toBool());
  EXPECT_FALSE(tun->property("selected").toBool());
  EXPECT_LT(scene(systemProxy).top(), scene(tun).top()) << "system proxy first";

  click(tun);
  EXPECT_TRUE(gone("proxy-mode-menu"));
  rig.fixture.time->flush();
  // Just one call: going from system proxy to tun sends no separate request to turn system proxy
  // off.
  EXPECT_EQ(rig.actions->calls, std::vector<std::string>{"tun true"});
}

// A tap outside and a second tap on the chip each close it; neither switches.
TEST_P(DashboardMenuScreens, ATapOutsideOrOnTheChipClosesTheMenuWithoutASwitch) {
  ASSERT_NO_FATAL_FAILURE(openOnNavigator());
  ASSERT_TRUE(openMenu());
  // Near the bottom left: inside the 500 high window, away from the chip and its menu.
  click(QPointF(20, 480));
  EXPECT_TRUE(gone("proxy-mode-menu")) << "a tap outside";
  // The closing has to finish first, or the next tap could fall on a route that is still leaving.
  ASSERT_TRUE(qirvo::test::waitForRoutesAtRest(*view));
  ASSERT_TRUE(openMenu());
  click(findNow("proxy-mode-chip"));
  EXPECT_TRUE(gone("proxy-mode-menu")) << "the chip again";
  rig.fixture.time->flush();
  EXPECT_TRUE(rig.actions->calls.empty());
  EXPECT_EQ(navigator.depth(), 1);
}

// The page goes while its chip's menu is open: the menu goes with it, and
// nothing the page started is left.
TEST_P(DashboardMenuScreens, TheChipRemovesItsOpenMenuWhenItGoes) {
  qirvo::test::LifecycleProbe probe(rig.fixture.time.get(), rig.frames.get());
  ASSERT_NO_FATAL_FAILURE(openOnNavigator());
  ASSERT_TRUE(openMenu());
  ASSERT_EQ(navigator.depth(), 2);
  // Removes the lower of the two routes. Depth 0 is reached only if the open menu above it goes
  // too.
  navigator.remove(page);
  EXPECT_TRUE(QTest::qWaitFor([&] { return navigator.depth() == 0; }, 3000)) << "depth " << navigator.depth();
  EXPECT_TRUE(gone("proxy-mode-menu"));
  EXPECT_TRUE(gone("dashboardPage"));
  rig.fixture.time->flush();
  EXPECT_TRUE(rig.actions->calls.empty());
  EXPECT_EQ(probe.leftOver(), "");
}

INSTANTIATE_TEST_SUITE_P(Widths, DashboardMenuScreens, testing::Values(400, 800),
                         [](const testing::TestParamInfo<int>& p) { return "w" + std::to_string(p.param); });

INSTANTIATE_TEST_SUITE_P(Sizes, DashboardScreens,
                         testing::Values(Size{400, 500}, Size{400, 900}, Size{800, 500}, Size{800, 900}),
                         [](const testing::TestParamInfo<Size>& p) {
                           // Gives names such as w400h900, unique for each pair.
                           return "w" + std::to_string(std::get<0>(p.param)) + "h" + std::to_string(std::get<1>(p.param));
                         });

}  // namespace
}  // namespace qirvo::screens
