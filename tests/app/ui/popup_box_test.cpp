#include <QCoreApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "app/ui/navigation/popup_box.h"
#include "tests/support/fake_frame_scheduler.h"

namespace qirvo::ui {
namespace {

TEST(UniqueTimeKey, MillisecondsThenEightLetters) {
  const QString a = uniqueTimeKey();
  const QString b = uniqueTimeKey();
  EXPECT_TRUE(QRegularExpression("^[0-9]{13,}[a-z]{8}$").match(a).hasMatch()) << a.toStdString();
  EXPECT_NE(a, b);
}

TEST(PopupBoxPlacement, TheTopRightCornerSitsAtThePointMovedBy48AndMinus8InsideTheWindow) {
  const QSizeF window(800, 600);
  const QSizeF popup(200, 100);
  struct Row {
    const char* where;
    QPointF point;
    QPointF topLeft;
  };
  const std::vector<Row> rows = {
      {"inside", {400, 300}, {248, 292}},
      {"just inside the right edge", {752, 300}, {600, 292}},
      {"just past the right edge", {753, 300}, {600, 292}},
      {"past the left edge", {100, 300}, {0, 292}},
      {"just inside the top", {400, 8}, {248, 0}},
      {"above the top", {400, 0}, {248, 0}},
      {"just inside the bottom", {400, 508}, {248, 500}},
      {"just past the bottom", {400, 509}, {248, 500}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.where);
    EXPECT_EQ(popupBoxPlacement(row.point, popup, window), row.topLeft);
  }
  EXPECT_EQ(popupBoxPlacement({400, 300}, {900, 700}, window), QPointF(0, 0)) << "larger than the window";
}

class PopupBoxTest : public testing::Test {
 protected:
  PopupBoxTest() {
    navigator.push(new Route(RouteOptions{}, QUrl("qrc:/Home.qml")));
    box->setNavigator(&navigator);
    box->setFrameScheduler(&frames);
    box->setPopup(QUrl("qrc:/Menu.qml"));
    box->setAnchorPosition([this] { return anchor; });
  }
  PopupBoxRoute* topPopup() const { return qobject_cast<PopupBoxRoute*>(navigator.top()); }

  Navigator navigator;
  test::FakeFrameScheduler frames;
  std::unique_ptr<PopupBoxController> box = std::make_unique<PopupBoxController>();
  std::optional<QPointF> anchor = QPointF(100, 40);
};

TEST_F(PopupBoxTest, StartsClosedAtTheOrigin) {
  EXPECT_FALSE(box->isOpen());
  EXPECT_EQ(box->position(), QPointF(0, 0));
  EXPECT_EQ(box->extraOffset(), QPointF(0, 0));
}

TEST_F(PopupBoxTest, OpenPushesAPopupRouteAndTheFlagFollowsIt) {
  box->open();
  ASSERT_TRUE(topPopup());
  EXPECT_TRUE(box->isOpen());
  EXPECT_EQ(topPopup()->kind(), RouteKind::Popup);
  EXPECT_EQ(topPopup()->component(), QUrl("qrc:/Menu.qml"));
  EXPECT_EQ(topPopup()->position(), QPointF(100, 40));
  topPopup()->barrierTapped();
  QCoreApplication::processEvents();
  EXPECT_FALSE(box->isOpen());
}

TEST_F(PopupBoxTest, TheLatestOffsetWins) {
  box->open(QPointF(5, 5));
  navigator.pop();
  QCoreApplication::processEvents();
  box->open(QPointF(-10, 20));
  EXPECT_EQ(box->position(), QPointF(90, 60));
  EXPECT_EQ(topPopup()->position(), QPointF(90, 60));
}

TEST_F(PopupBoxTest, AMovedAnchorMovesThePopupAfterTheFrame) {
  box->open();
  anchor = QPointF(300, 40);  // the window was resized
  box->anchorLaidOut();
  EXPECT_EQ(topPopup()->position(), QPointF(100, 40)) << "not before the frame";
  frames.endFrame();
  EXPECT_EQ(box->position(), QPointF(300, 40));
  EXPECT_EQ(topPopup()->position(), QPointF(300, 40));

  anchor.reset();  // not laid out: the position stays
  box->anchorLaidOut();
  frames.endFrame();
  EXPECT_EQ(box->position(), QPointF(300, 40));
}

TEST_F(PopupBoxTest, ClosedOrGoneBoxesIgnoreLayout) {
  box->anchorLaidOut();
  EXPECT_EQ(frames.pendingCount(), 0u) << "closed: nothing scheduled";
  box->open();
  const QPointer<PopupBoxRoute> popup = topPopup();
  anchor = QPointF(1, 1);
  box->anchorLaidOut();
  box.reset();  // disposed while its step waits
  frames.endFrame();
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->position(), QPointF(100, 40));
}

TEST_F(PopupBoxTest, ADestroyedBoxTakesItsOpenPopupsWithIt) {
  box->open();
  box->open(QPointF(5, 5));  // a second open while one is open: two routes
  box->open();
  topPopup()->barrierTapped();  // one already closed
  QCoreApplication::processEvents();
  navigator.push(new Route(RouteOptions{.kind = RouteKind::Dialog}, QUrl("qrc:/Other.qml")));
  ASSERT_EQ(navigator.depth(), 4);
  box.reset();  // the list row that held it was recycled
  ASSERT_EQ(navigator.depth(), 2);
  EXPECT_EQ(navigator.stack()[0]->component(), QUrl("qrc:/Home.qml"));
  EXPECT_EQ(navigator.top()->component(), QUrl("qrc:/Other.qml")) << "routes the box did not open stay";
}

}  // namespace
}  // namespace qirvo::ui
