// Sheets as drawn under Xvfb: a side sheet held mid-slide, the bottom sheet's
// handle, and the shared blur behind a side sheet that asks for it.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/ui/animation/curves.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/quick_setup.h"
#include "app/ui/sheets/adaptive_sheet.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/screenshot.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)

namespace qirvo::ui {
namespace {

using test::testQml;

// A colour under black at the given alpha.
QColor underBlack(QColor c, double alpha) {
  auto blend = [alpha](int v) { return static_cast<int>(v * (1 - alpha) + 0.5); };
  return QColor(blend(c.red()), blend(c.green()), blend(c.blue()));
}

class SheetScreens : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine));
    ASSERT_NO_FATAL_FAILURE(test::loadScreen(engine, view, testQml("SheetsHost.qml"),
                                             {{QStringLiteral("navigator"), QVariant::fromValue(&navigator)}}));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view, 400, 300));
  }
  // The frame once the routes have entered and nothing moves any more (a
  // sheet's height follows its content on an animation of its own).
  QImage settled() {
    EXPECT_TRUE(test::waitForRoutesAtRest(*view)) << "a route's transition did not end";
    return test::stillFrame(*view);
  }
  QQuickItem* find(const QString& name) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (item = test::findItem(view->rootObject(), name)) != nullptr; }, 2000))
        << name.toStdString();
    return item;
  }

  QQmlEngine engine;
  Navigator navigator;
  std::unique_ptr<QQuickView> view;
};

TEST_F(SheetScreens, ASideSheetHeldMidSlide) {
  navigator.pushPage(testQml("TestPage.qml"));
  Route* sheet = navigator.pushSideSheet(testQml("TestBox.qml"), {{QStringLiteral("fill"), QColor(Qt::red)}}, false);
  settled();
  QQuickItem* slot = find("route:" + sheet->key());
  ASSERT_TRUE(slot);
  ASSERT_TRUE(find(QStringLiteral("SideSheet child"))) << "the frame's child goes by its key";
  slot->setProperty("progress", 0.5);  // the enter transition is over: the value stays
  const QImage shot = test::nextFrame(*view);
  test::KeepOnFailure keep(shot, "side_sheet_mid_slide");

  const double slid = curves::sheetSlide.transform(0.5);
  const QRect red = test::findColor(shot, Qt::red, 8).box;
  EXPECT_NEAR(red.left(), 400 - 200 * slid, 1.5) << "shifted right by half of what is left of its width";
  EXPECT_EQ(red.right(), 399) << "cut by the window's edge";
  const QColor page(0x20, 0x60, 0xc0);
  const QColor barrier = underBlack(page, 138.0 / 255 * curves::barrierFade.transform(0.5));
  EXPECT_TRUE(test::nearColor(test::colorAt(shot, {100, 150}), barrier, 3))
      << test::colorAt(shot, {100, 150}).name().toStdString() << " not " << barrier.name().toStdString();
  EXPECT_GT(slid, 0.5) << "a strong deceleration is past half way at half the time";
}

TEST_F(SheetScreens, TheBottomSheetsHandle) {
  navigator.pushPage(testQml("TestPage.qml"));
  showAdaptiveSheet(&navigator, testQml("BottomSheetContent.qml"), {}, SheetOptions{}, true);
  const QImage shot = settled();
  test::KeepOnFailure keep(shot, "bottom_sheet_handle");
  QQuickItem* handle = find(QStringLiteral("dragHandle"));
  ASSERT_TRUE(handle);
  const QColor colour = handle->property("color").value<QColor>();
  const QRect green = test::findColor(shot, QColor(0, 255, 0), 8).box;
  ASSERT_FALSE(green.isEmpty()) << "the sheet's body";
  // The strip above the app bar: only the handle has its colour there.
  const int sheetTop = green.top() - 56 - 20;
  const QRect bar = test::findColor(shot.copy(0, sheetTop, 400, 30), colour, 24).box;
  EXPECT_NEAR(bar.width(), 32, 2);
  EXPECT_NEAR(bar.height(), 4, 1);
  EXPECT_NEAR(bar.center().x(), 200, 1) << "centred";
  EXPECT_NEAR(bar.top(), 16, 1) << "16 below the sheet's top edge";
  EXPECT_FALSE(test::nearColor(test::colorAt(shot, {200, sheetTop + 8}), colour, 24)) << "nothing above it";
}

TEST_F(SheetScreens, TheSharedBlurSoftensThePageBehindASideSheetThatAsks) {
  navigator.pushPage(testQml("SplitPage.qml"));
  const struct Row {
    bool blur;
    bool sharp;
  } rows[] = {{false, true}, {true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.blur ? "blurred" : "not blurred");
    Route* sheet = navigator.pushSideSheet(testQml("TestBox.qml"), {}, r.blur);
    const QImage shot = settled();
    test::KeepOnFailure keep(shot, r.blur ? "side_sheet_blur" : "side_sheet_no_blur");
    const double alpha = 138.0 / 255;
    const QColor left = test::colorAt(shot, {97, 150});
    const QColor right = test::colorAt(shot, {102, 150});
    const bool sharp = test::nearColor(left, underBlack(Qt::red, alpha), 3) &&
                       test::nearColor(right, underBlack(Qt::blue, alpha), 3);
    EXPECT_EQ(sharp, r.sharp) << left.name().toStdString() << " | " << right.name().toStdString();
    EXPECT_TRUE(test::nearColor(test::colorAt(shot, {20, 150}), underBlack(Qt::red, alpha), 3))
        << "far from the edge the page keeps its colour";
    sheet->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.depth() == 1; }, 2000));
  }
}

}  // namespace
}  // namespace qirvo::ui
