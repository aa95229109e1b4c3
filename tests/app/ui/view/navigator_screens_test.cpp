// The navigator view as drawn under Xvfb: the dialog's barrier and blur, the
// popup kept inside the window, a route whose content fails to load, the
// colour emoji font.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/shell/logging/memory_log_output.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/navigator_context.h"
#include "app/ui/navigation/popup_box.h"
#include "app/ui/quick_setup.h"
#include "app/ui/rows/list_item.h"
#include "app/ui/sheets/adaptive_sheet.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/screenshot.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace qirvo::ui {
namespace {

using test::testQml;

// The page behind the dialogs: one colour, so the blur keeps it and only the
// barrier changes it.
const QColor kPage(0x20, 0x60, 0xc0);

// The page under black at alpha 97.
QColor underBarrier(QColor c) {
  auto blend = [](int v) { return static_cast<int>(v * (255.0 - 97.0) / 255.0 + 0.5); };
  return QColor(blend(c.red()), blend(c.green()), blend(c.blue()));
}

class NavigatorScreens : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    // At full scale, so that the geometry below reads in window pixels.
    ASSERT_NO_FATAL_FAILURE(test::loadScreen(engine, view, QUrl(QStringLiteral("qrc:/Qirvo/Ui/qml/RootView.qml")),
                                             {{QStringLiteral("navigatorKey"), QVariant::fromValue(&key)},
                                              {QStringLiteral("loginRouteOpen"), true}}));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, 400, 300));
    navigator = navigatorOf(key);
    ASSERT_TRUE(navigator);
    navigator->pushPage(testQml("TestPage.qml"));
  }
  // The frame once the routes have entered and nothing moves any more.
  QImage settled() {
    EXPECT_TRUE(test::waitForRoutesAtRest(*view)) << "a route's transition did not end";
    return test::stillFrame(*view);
  }

  QQmlEngine engine;
  NavigatorKey key;
  std::unique_ptr<QQuickView> view;
  Navigator* navigator = nullptr;
};

TEST_F(NavigatorScreens, ADialogOverAKnownPage) {
  QImage shot = settled();  // the page is one colour: no first-content wait
  test::KeepOnFailure keep(shot, "navigator_dialog_over_page");
  EXPECT_TRUE(test::nearColor(test::colorAt(shot, {200, 20}), kPage, 2));

  navigator->pushDialog(testQml("TestBox.qml"));
  shot = settled();
  keep.update(shot);
  const QColor barrier = underBarrier(kPage);
  for (const QPoint at : {QPoint(200, 20), QPoint(1, 1), QPoint(398, 298), QPoint(0, 150)})
    EXPECT_TRUE(test::nearColor(test::colorAt(shot, at), barrier, 3))
        << at.x() << "," << at.y() << ": " << test::colorAt(shot, at).name().toStdString() << " not "
        << barrier.name().toStdString() << " (the edges of the blur must not darken)";
  const test::ColorBox box = test::findColor(shot, Qt::white, 2);
  EXPECT_EQ(box.box, QRect(100, 100, 200, 100)) << "the dialog, centred";
}

TEST_F(NavigatorScreens, APopupIsKeptInsideTheWindow) {
  auto* popup = new PopupBoxRoute(testQml("TestBox.qml"), {{QStringLiteral("fill"), QColor(Qt::red)}}, QPointF(390, 100));
  navigator->push(popup);
  const QImage shot = settled();
  test::KeepOnFailure keep(shot, "navigator_popup_at_edge");
  const test::ColorBox red = test::findColor(shot, Qt::red, 8);
  EXPECT_EQ(red.box, QRect(200, 92, 200, 100)) << "its top-right corner would be at (438, 92)";
}

TEST_F(NavigatorScreens, TheRootDrawsAtSevenEighthsUntilTheLoginPageIsOpen) {
  view->rootObject()->setProperty("loginRouteOpen", false);
  navigator->pushDialog(testQml("TestBox.qml"));
  QImage shot = settled();
  test::KeepOnFailure keep(shot, "root_scaled");
  // The dialog is laid out in a 457 x 343 view, so it stays centred in the window.
  QRect box = test::findColor(shot, Qt::white, 2).box;
  EXPECT_NEAR(box.width(), 175, 1);
  EXPECT_NEAR(box.height(), 87.5, 1);
  EXPECT_NEAR(box.center().x(), 200, 1);
  EXPECT_NEAR(box.center().y(), 150, 1);

  view->rootObject()->setProperty("loginRouteOpen", true);
  shot = settled();
  keep.update(shot);
  EXPECT_EQ(test::findColor(shot, Qt::white, 2).box, QRect(100, 100, 200, 100));
}

// Content that cannot load, at each level a route loads it (the route's own
// component, a sheet's content, a framed page's page): the route leaves with no
// result, one line says which, and no barrier stays over the page.
TEST_F(NavigatorScreens, ContentThatFailsToLoadClosesItsRouteWithNoResult) {
  const QUrl missing = testQml("NoSuchDialog.qml");
  const struct {
    const char* name;
    std::function<Route*()> push;
    QUrl failing;
  } cases[] = {
      {"missing dialog", [&] { return navigator->pushDialog(missing); }, missing},
      {"dialog that does not compile", [&] { return navigator->pushDialog(testQml("BrokenBox.qml")); },
       testQml("BrokenBox.qml")},
      // A dialog nothing else closes (a forced update), its content given once
      // its route is up, as the presenter does.
      {"late content of a dialog that cannot be dismissed",
       [&] {
         auto* route = new Route(appDialogOptions({.barrierDismissible = false, .canPop = false}), QUrl());
         navigator->push(route);
         route->setContent(missing, {});
         return route;
       },
       missing},
      {"side sheet's content", [&] { return showAdaptiveSheet(navigator, missing, {}, {}, false); }, missing},
      {"framed page's page",
       [&] {
         return showSheetOrPage(navigator, QUrl(QString::fromLatin1(kFramedPageUrl)), {{QStringLiteral("page"), missing}},
                                {}, true);
       },
       missing},
  };
  for (const auto& c : cases) {
    shell::viewerLogBuffer().clear();
    Route* route = c.push();
    ASSERT_TRUE(route) << c.name;
    const auto result = route->result();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.isReady(); }, 3000)) << c.name << ": the route stays open";
    ASSERT_TRUE(result.outcome()->hasValue());
    EXPECT_EQ(result.outcome()->value(), std::nullopt) << c.name;
    EXPECT_EQ(navigator->depth(), 1) << c.name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->rowCount() == 1; }, 3000)) << c.name << ": still drawn";
    QStringList failures;
    for (const QString& line : shell::viewerLogBuffer().lines())
      if (line.contains(QStringLiteral("[NAV] Route "))) failures << line;
    ASSERT_EQ(failures.size(), 1) << c.name << ": " << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].contains(c.failing.toString() + QStringLiteral(" failed to load: "))) << failures[0].toStdString();
    const QImage shot = settled();
    test::KeepOnFailure keep(shot, "navigator_failed_content");
    EXPECT_TRUE(test::nearColor(test::colorAt(shot, {200, 150}), kPage, 2)) << c.name << ": a barrier is left";
  }
}

TEST(EmojiFont, ATwemojiRunIsDrawnInColour) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  prepareQuickUi();
  QQuickView view;
  view.setSource(testQml("EmojiRun.qml"));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage shot = test::firstFrameWithContent(view);
  test::KeepOnFailure keep(shot, "emoji_run");
  EXPECT_GT(test::colouredPixels(shot), 500);
}

}  // namespace
}  // namespace qirvo::ui
