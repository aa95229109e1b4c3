// Under Xvfb: the providers view, opened from the More menu's entry, is a
// page over the whole window in the mobile view, else a side sheet at most
// 360 wide along the window's right edge, listing each kind's providers; the
// proxies page on a TV shows the two panes, with Update and the test as the
// group list's last two entries, and no floating button.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/proxies/view/proxies_page_model.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/navigation/navigator.h"
#include "tests/app/proxies/proxies_records.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/lifecycle_probe.h"

// Loads the app's root view, opens the proxies pages through its navigator and checks what ends up
// in the window. Overridden providers choose the mobile, desktop or TV form, so no real device is
// needed. The order is fixed: state is filled, the engine prepared, the container's scope
// attached, the view loaded and shown, and only then is the navigator taken from its key. Items
// are measured or looked up after the routes have come to rest. The last test also removes the
// page again and compares live objects with a count taken before it opened.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ProxiesPlugin)

namespace qirvo::proxies {
namespace {

// The flag goes straight into the overridden provider and is not derived from the width, so each
// case has to name a pair that belongs together.
struct Case {
  int width;
  bool mobile;
};

class ProvidersScreens : public testing::TestWithParam<Case> {};

TEST_P(ProvidersScreens, APageWhenMobileElseASideSheetAtMost360Wide) {
  const Case k = GetParam();
  qirvo::test::SettingsContainer settings(
      {state::isMobileViewProvider.overrideWith([m = k.mobile](state::Ref&) { return m; })});
  state::ProviderContainer& c = settings.container;
  ExternalProvider withQuota = test::externalProvider("Backup Nodes", "Proxy", 3);
  SubscriptionInfo info;
  // The sizes are 1 GiB up and 3 GiB down, 4 used of 8. The LL suffix is needed because 3 << 30
  // and 8 << 30 do not fit a 32-bit int.
  info.upload = 1LL << 30;
  info.download = 3LL << 30;
  info.total = 8LL << 30;
  withQuota.subscriptionInfo = info;
  settings.runtime()->setProviders(
      List<ExternalProvider>{withQuota, test::externalProvider("Ad Block", "Rule", 7)});
  QQmlEngine engine;
  // An assertion inside a helper only leaves that helper. This wrapper ends the test too, so
  // nothing goes on with a half-prepared engine.
  ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
  new state::ProviderScope(c, engine);
  // The root view gets a pointer to this key. Declared before the view, it is destroyed after it.
  ui::NavigatorKey key;
  std::unique_ptr<QQuickView> view;
  ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")),
                                                  {{QStringLiteral("navigatorKey"), QVariant::fromValue(&key)},
                                                   {QStringLiteral("loginRouteOpen"), true}}));
  ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, k.width, 700));
  ui::Navigator* navigator = ui::navigatorOf(key);
  ASSERT_TRUE(navigator);

  ProxiesPageModel page(c);
  page.openProviders(navigator);
  QQuickItem* sheet = nullptr;
  // The condition also stores the item it finds. Waiting for the routes to rest keeps a sheet that
  // is still sliding in from being measured halfway.
  ASSERT_TRUE(qirvo::test::waitForRoutesAtRest(*view, [&] {
    return (sheet = qirvo::test::findItem(view->rootObject(), QStringLiteral("providersPage"))) != nullptr;
  }));
  // The sheet's own position is relative to its parent; mapped to the scene, its edges can be
  // compared with the window's.
  const QRectF r = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height()));
  if (k.mobile) {
    EXPECT_NEAR(r.left(), 0, 0.5);
    EXPECT_NEAR(r.width(), k.width, 0.5) << "a page over the whole window";
  } else {
    EXPECT_LE(r.width(), 360.5) << "a side sheet";
    // The lower bound rules out a collapsed sheet, which would pass the check for the maximum.
    EXPECT_GT(r.width(), 200);
    EXPECT_NEAR(r.right(), k.width, 0.5) << "along the right edge";
  }
  // The sheet must list both kinds, a Proxy and a Rule provider, unlike a model made for one kind.
  for (const char* name : {"externalProvider_Backup Nodes", "externalProvider_Ad Block"}) {
    QQuickItem* row = qirvo::test::findItem(sheet, QString::fromLatin1(name));
    ASSERT_TRUE(row) << name;
    EXPECT_TRUE(row->isVisible()) << name;
    // The quota line only where the core reports one (the row's role is the record).
    QQuickItem* quota = qirvo::test::findItem(row, QStringLiteral("providerQuota"));
    ASSERT_TRUE(quota);
    // Only "Backup Nodes" was given subscription info. The quota item exists in both rows, so
    // visibility is what tells them apart.
    EXPECT_EQ(quota->isVisible(), std::string(name) == "externalProvider_Backup Nodes") << name;
  }
  QQuickItem* quotaText = qirvo::test::findItem(
      qirvo::test::findItem(sheet, QStringLiteral("externalProvider_Backup Nodes")), QStringLiteral("providerQuotaText"));
  EXPECT_TRUE(quotaText->property("text").toString().startsWith(QStringLiteral("4"))) << "4 GB used of 8"
      << quotaText->property("text").toString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Views, ProvidersScreens, testing::Values(Case{400, true}, Case{1000, false}));

// The root view on a TV with three groups of two (two in the rule mode).
class TvProxiesScreen : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<Proxy> members{test::proxy("HK 01"), test::proxy("JP 01")};
    // The group named GLOBAL is stored like the others but does not appear in the rule mode, which
    // is why the list test counts two groups.
    settings.runtime()->setGroups(List<Group>{
        test::group("Proxy", GroupType::Selector, "HK 01", std::nullopt, members),
        test::group("Auto", GroupType::URLTest, std::nullopt, std::nullopt, members),
        test::group("GLOBAL", GroupType::Selector, std::nullopt, std::nullopt, members)});
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
    new state::ProviderScope(settings.container, engine);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")),
                                                    {{QStringLiteral("navigatorKey"), QVariant::fromValue(&key)},
                                                     {QStringLiteral("loginRouteOpen"), true}}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, 1000, 700));
    navigator = ui::navigatorOf(key);
    ASSERT_TRUE(navigator);
  }
  // Kept out of SetUp so that a test can take its measurements before the page exists. It fills
  // route and tv, which are valid only as long as the page is open.
  void openPage() {
    route = navigator->pushPage(QUrl(QStringLiteral("qrc:/Qirvo/Proxies/ProxiesPage.qml")));
    ASSERT_TRUE(qirvo::test::waitForRoutesAtRest(*view, [&] {
      return (tv = qirvo::test::findItem(view->rootObject(), QStringLiteral("tvProxiesView"))) != nullptr;
    }));
  }

  qirvo::test::SettingsContainer settings{{state::isTVProvider.overrideWith([](state::Ref&) { return true; })}};
  QQmlEngine engine;
  ui::NavigatorKey key;
  // Declared after the engine and the key, the view is destroyed before both. The three pointers
  // below own nothing.
  std::unique_ptr<QQuickView> view;
  ui::Navigator* navigator = nullptr;
  ui::Route* route = nullptr;
  QQuickItem* tv = nullptr;
};

TEST_F(TvProxiesScreen, TheTvPageShowsBothPanesWithTheGroupsThenUpdateAndTest) {
  ASSERT_NO_FATAL_FAILURE(openPage());
  QQuickItem* root = view->rootObject();
  for (const char* pane : {"tv-proxy-groups", "tv-proxy-nodes"}) {
    QQuickItem* p = qirvo::test::findItem(tv, QString::fromLatin1(pane));
    ASSERT_TRUE(p) << pane;
    EXPECT_TRUE(p->isVisible()) << pane;
  }
  QQuickItem* list = qirvo::test::findItem(tv, QStringLiteral("tvProxyGroupList"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->property("count").toInt(), 2 + 2) << "the rule mode's two groups, then Update and Test delay";
  // The notice for an empty list exists but is hidden, while the button and the grouped list below
  // must not be created at all.
  EXPECT_FALSE(qirvo::test::findItem(root, QStringLiteral("tvNoProxy"))->isVisible());
  EXPECT_EQ(qirvo::test::findItem(root, QStringLiteral("proxiesTestAll")), nullptr) << "no floating button on a TV";
  EXPECT_EQ(qirvo::test::findItem(root, QStringLiteral("proxies_list")), nullptr) << "no grouped list on a TV";
}

// Start and disposal: the page starts on the first group, its two panes'
// focus scopes live while it is shown, and leaving it frees them.
TEST_F(TvProxiesScreen, LeavingTheTvPageFreesItsPanesFocusNodes) {
  // The probe takes its baseline here, so it has to come before openPage; otherwise the page's own
  // focus nodes would already be counted in it.
  qirvo::test::LifecycleProbe probe;
  ASSERT_NO_FATAL_FAILURE(openPage());
  auto* model = tv->property("model").value<TvProxiesModel*>();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->selectedGroupIndex(), 0);
  EXPECT_FALSE(model->updateBusy());
  EXPECT_FALSE(model->testBusy());
  // At least two more, not exactly two, since other parts of the page may add focus nodes of their
  // own.
  EXPECT_GE(probe.now().focusNodes, probe.before().focusNodes + 2) << "the panes tv-proxy-groups and tv-proxy-nodes";
  // A QPointer turns null when its object is destroyed; the plain pointer tv would dangle and
  // could not show that.
  QPointer<QQuickItem> shown = tv;
  navigator->remove(route);  // the page is the only route: removed, not popped
  ASSERT_TRUE(qirvo::test::waitForRoutesAtRest(*view, [&] {
    // Deferred deletions may stay queued while a test merely polls without a running event loop,
    // so they are sent by hand on each pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shown.isNull();
  }));
  // Checked only after the page's item is gone, since its focus nodes can still be alive until
  // then.
  EXPECT_EQ(probe.leftOver(), "");
}

}  // namespace
}  // namespace qirvo::proxies
