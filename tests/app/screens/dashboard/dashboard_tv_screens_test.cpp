// The TV dashboard walked by keys: Tab and Backtab follow the traversal
// group's focus orders rather than the item tree, and the segment row's
// arrows move between the segments.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/screens/dashboard/start_button_model.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "tests/app/screens/dashboard/dashboard_rig.h"
#include "tests/app/ui/view/view_helpers.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_ScreensPlugin)

namespace qirvo::screens {
namespace {

class TvDashboardKeys : public testing::Test {
 protected:
  void SetUp() override { StartButtonModel::resetTvAutofocusForTesting(); }
  void show(const QUrl& source) {
    ASSERT_NO_FATAL_FAILURE(qirvo::test::prepareScreenEngine(engine));
    new state::ProviderScope(*rig.container, engine);
    ASSERT_NO_FATAL_FAILURE(qirvo::test::loadScreen(engine, view, source, {}));
    ASSERT_NO_FATAL_FAILURE(qirvo::test::showScreen(*view, 1000, 700));
    ASSERT_TRUE(qirvo::test::holdActive(*view));
  }
  // The objectName of the focus node that holds focus ("" for none).
  std::string focused() {
    for (QQuickItem* i = view->activeFocusItem(); i; i = i->parentItem())
      if (!i->objectName().isEmpty() && i->activeFocusOnTab()) return i->objectName().toStdString();
    return "";
  }
  // The names focus lands on, one key each.
  std::vector<std::string> walk(const std::vector<Qt::Key>& keys) {
    std::vector<std::string> seen;
    for (Qt::Key key : keys) {
      qirvo::test::pressKey(*view, key);
      seen.push_back(focused());
    }
    return seen;
  }

  qirvo::test::DashboardRig rig{{state::isTVProvider.overrideWithValue(true)}};
  QQmlEngine engine;
  std::unique_ptr<QQuickView> view;
};

TEST_F(TvDashboardKeys, TabWalksTheStartButtonThenTheSegmentsAndBack) {
  rig.runtime().setIsInit(true);
  ASSERT_NO_FATAL_FAILURE(show(QUrl(QStringLiteral("qrc:/Qirvo/Screens/DashboardPage.qml"))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return focused() == "start-button"; }, 3000))
      << "the first start button takes the focus (no desktop page built before it); now on '" << focused() << "'";
  EXPECT_EQ(walk({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}),
            (std::vector<std::string>{"tv-outbound-mode-rule", "tv-outbound-mode-global", "tv-outbound-mode-rule",
                                      "start-button"}));
  EXPECT_EQ(walk({Qt::Key_Tab, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}),
            (std::vector<std::string>{"tv-outbound-mode-rule", "tv-outbound-mode-global", "tv-outbound-mode-global",
                                      "tv-outbound-mode-rule"}))
      << "the arrows move along the row and stop at its end";
}

// Orders against the item tree: ordered members first by order, then the
// unordered one; past the last focus leaves the group, and Backtab comes back
// the same way.
TEST_F(TvDashboardKeys, TabFollowsTheOrdersNotTheItemTree) {
  ASSERT_NO_FATAL_FAILURE(show(qirvo::test::testQml("FocusOrderHost.qml")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return focused() == "one"; }, 3000)) << focused();
  EXPECT_EQ(walk({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab}), (std::vector<std::string>{"two", "unordered", "after"}));
  qirvo::test::findItem(view->rootObject(), QStringLiteral("unordered"))->forceActiveFocus();
  EXPECT_EQ(walk({Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab}),
            (std::vector<std::string>{"two", "one", "after"}));
}

}  // namespace
}  // namespace qirvo::screens
