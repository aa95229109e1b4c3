// What the stateful components start from, and that nothing they set up
// (tickers, timers, scheduled steps) outlives them.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "app/state/async/fake_time.h"
#include "app/ui/animation/animated_values.h"
#include "app/ui/dialogs/text_input_dialog.h"
#include "app/ui/messages/app_message_overlay_state.h"
#include "app/ui/navigation/popup_box.h"
#include "app/ui/scaffold/common_scaffold_state.h"
#include "tests/support/fake_frame_ticker.h"
#include "tests/support/fake_frame_scheduler.h"

namespace qirvo::ui {
namespace {

using namespace std::chrono_literals;

// Each row starts a component and leaves it with an animation under way. The component is then
// destroyed, and the ticker's user count must fall back to 0.
TEST(LifeCycle, AnimatedComponentsLetGoOfTheirTickerWhenDisposedMidWay) {
  const struct Row {
    const char* name;
    std::function<std::unique_ptr<QObject>(FakeFrameTicker&)> start;
  } rows[] = {
      {"toast entrance", [](FakeFrameTicker& t) { return std::make_unique<ToastEntrance>(&t); }},
      {"toast entrance leaving",
       [](FakeFrameTicker& t) {
         auto e = std::make_unique<ToastEntrance>(&t);
         // Leaving begins 100 ms into the entrance, so one animation takes over from another.
         t.advance(100ms);
         e->setLeaving(true);
         return e;
       }},
      {"repeat badge, count changed",
       [](FakeFrameTicker& t) {
         auto b = std::make_unique<RepeatBadgeBounce>(&t);
         // The bounce wanted here is that of a change from 2 to 3, so the first count is set and
         // given a second before the new one.
         b->setCount(2);  // its first count
         t.advance(1s);
         b->setCount(3);
         return b;
       }},
      {"expand arrow, turned",
       [](FakeFrameTicker& t) {
         auto a = std::make_unique<ExpandArrowTurn>(false, &t);
         a->setExpanded(true);
         return a;
       }},
      {"card entrance", [](FakeFrameTicker& t) { return std::make_unique<CardEntrance>(&t); }},
      {"start-up step progress", [](FakeFrameTicker& t) { return std::make_unique<StartupStepProgress>(&t); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Declared before the component, so it outlives it even if a check fails.
    FakeFrameTicker ticker;
    std::unique_ptr<QObject> component = r.start(ticker);
    // Kept short so that the animations are still running; one that had finished could have
    // released the ticker by itself.
    ticker.advance(50ms);
    // Without this the check for 0 users would also pass for a component that never used the
    // ticker.
    EXPECT_GT(ticker.users, 0) << "animating";
    component.reset();
    EXPECT_EQ(ticker.users, 0) << "released with its component";
    ticker.advance(50ms);  // a tick after disposal reaches nothing
  }
}

TEST(LifeCycle, TheMessageOverlayStartsEmptyAndCancelsEveryTimerWhenDisposed) {
  // The overlay takes the clock by reference, so the clock is declared first and outlives it.
  async::FakeTime time;
  auto overlay = std::make_unique<AppMessageOverlayState>(time);
  EXPECT_EQ(overlay->rowCount(), 0);
  EXPECT_TRUE(overlay->queued().empty());
  EXPECT_FALSE(overlay->bannerShown());
  EXPECT_EQ(time.pendingTimerCount(), 0u) << "nothing set up before a message";

  for (const char* text : {"one", "two", "three", "four", "five"}) overlay->show(text);
  overlay->show("one");  // counted on its card
  overlay->dismiss(overlay->visible().at(1).id);  // its exit is under way
  // Three of the five messages are visible and two wait. The repeated "one" adds nothing to the
  // queue, and the card on its way out still holds its place, or a waiting message would have
  // moved up.
  ASSERT_EQ(overlay->queued().size(), 2u);
  EXPECT_GE(time.pendingTimerCount(), 3u) << "dismissals and an exit";
  overlay.reset();
  EXPECT_EQ(time.pendingTimerCount(), 0u) << "both timer maps cancelled";
  // Runs the clock on after the overlay is gone, which gives a leftover timer the chance to fire
  // and show itself.
  time.advance(10s);
}

TEST(LifeCycle, StartingStates) {
  PopupBoxController box;
  EXPECT_FALSE(box.isOpen());
  EXPECT_EQ(box.position(), QPointF(0, 0));
  EXPECT_EQ(box.extraOffset(), QPointF(0, 0));

  CommonScaffoldState scaffold;
  EXPECT_TRUE(scaffold.searchText().isEmpty());
  EXPECT_FALSE(scaffold.searching());
  EXPECT_TRUE(scaffold.appBarState().actions.empty());

  // "7890" is the current value and "1080" the reset value; no error shows before an edit.
  TextInputDialogModel input({"Port", "7890", "", "1080", nullptr});
  EXPECT_EQ(input.text(), "7890") << "the field starts with the value, not the reset value";
  EXPECT_TRUE(input.error().isEmpty());

  // The side sheet slides on a strong deceleration: control points (0, 0, 0, 1).
  EXPECT_EQ(curves::sheetSlide.x1, 0.0);
  EXPECT_EQ(curves::sheetSlide.y1, 0.0);
  EXPECT_EQ(curves::sheetSlide.x2, 0.0);
  EXPECT_EQ(curves::sheetSlide.y2, 1.0);
}

// The navigator and the scheduler are declared before the box because the box gets plain pointers
// to both.
TEST(LifeCycle, APopupBoxDisposedWhileOpenTakesItsRouteAndIgnoresItsPendingStep) {
  Navigator navigator;
  navigator.push(new Route(RouteOptions{}, QUrl("qrc:/Home.qml")));
  test::FakeFrameScheduler frames;
  auto box = std::make_unique<PopupBoxController>();
  box->setNavigator(&navigator);
  box->setFrameScheduler(&frames);
  box->setPopup(QUrl("qrc:/Menu.qml"));
  box->setAnchorPosition([] { return QPointF(10, 10); });
  box->open();
  // A QPointer becomes null when its route is deleted, so the test can ask later whether the route
  // still exists.
  const QPointer<PopupBoxRoute> popup = qobject_cast<PopupBoxRoute*>(navigator.top());
  ASSERT_TRUE(popup);
  // Leaves one step waiting in the scheduler; the box is destroyed before that step can run.
  box->anchorLaidOut();
  ASSERT_EQ(frames.pendingCount(), 1u);
  box.reset();
  EXPECT_EQ(navigator.depth(), 1) << "the popup leaves with its box";
  frames.endFrame();  // the pending step and the route's result reach nothing
  // Lets queued events run as well, in case something still reports to the box through the event
  // loop.
  QCoreApplication::processEvents();
  // The route may be deleted by now or not; if it still exists, its position must be the anchor's.
  if (popup) {
    EXPECT_EQ(popup->position(), QPointF(10, 10));
  }
}

}  // namespace
}  // namespace qirvo::ui
