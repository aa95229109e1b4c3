// Post-frame callbacks against real Qt Quick windows on the test display. The
// wait limit runs on fake time that never moves, so a callback that arrives came
// through a rendered frame (or, for a hidden window, the next event-loop turn).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <atomic>

#include "app/shell/timers/keyed_timers.h"
#include "app/shell/timers/render_controller.h"
#include "app/shell/timers/rendered_frame_scheduler.h"
#include "app/state/async/fake_time.h"

namespace qirvo::shell {
namespace {

// Waits on the event loop for a condition, up to a generous bound.
template <typename Pred>
bool waitFor(Pred done) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Counts frame ends as the render loop reports them, on whatever thread.
struct FrameCounter {
  std::atomic<int> ended{0};
  explicit FrameCounter(QQuickWindow& window) {
    QObject::connect(&window, &QQuickWindow::afterFrameEnd, &window, [this] { ++ended; }, Qt::DirectConnection);
  }
};

struct UpdateRequestProbe : QObject {
  int seen = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::UpdateRequest) ++seen;
    return false;
  }
};

struct ShownWindow {
  QQuickWindow window;
  FrameCounter frames{window};
  ShownWindow() {
    window.resize(200, 120);
    window.setColor(Qt::darkCyan);
    window.show();
  }
  bool firstFrameDrawn() { return waitFor([&] { return window.isExposed() && frames.ended > 0; }); }
};

TEST(FrameSchedulerUiTest, ShownWindowCallsBackAfterAFrameItDrew) {
  ShownWindow w;
  ASSERT_TRUE(w.firstFrameDrawn());
  async::FakeTime time;
  RenderedFrameScheduler scheduler(quickWindowFrameSource(&w.window), nullptr, time);

  const int before = w.frames.ended;
  int framesAtCallback = -1;
  scheduler.addPostFrameCallback([&] { framesAtCallback = w.frames.ended; });
  EXPECT_EQ(framesAtCallback, -1);
  ASSERT_TRUE(waitFor([&] { return framesAtCallback >= 0; }));
  EXPECT_GT(framesAtCallback, before);
}

TEST(FrameSchedulerUiTest, PausedVisibleWindowDrawsOneFrameAndStaysPaused) {
  ShownWindow w;
  ASSERT_TRUE(w.firstFrameDrawn());
  async::FakeTime time;
  TimerRegistry registry{time};
  RenderController render(makeQuickWindowFrameDispatcher(&w.window), registry);
  // Installed before the dispatcher pauses, so it sees only what gets through.
  UpdateRequestProbe probe;
  w.window.installEventFilter(&probe);
  render.pause();
  RenderedFrameScheduler scheduler(quickWindowFrameSource(&w.window), &render, time);

  const int before = w.frames.ended;
  bool called = false;
  scheduler.addPostFrameCallback([&] { called = true; });
  ASSERT_TRUE(waitFor([&] { return called; }));
  EXPECT_GT(w.frames.ended, before);
  EXPECT_TRUE(render.paused());
  // One request is let through; the frame may also have come from an expose of
  // the window manager, in which case none was needed.
  EXPECT_LE(probe.seen, 1);

  // Paused again: a further request is held back.
  const int seen = probe.seen;
  QEvent held(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&w.window, &held);
  EXPECT_EQ(probe.seen, seen);
}

TEST(FrameSchedulerUiTest, HiddenAndMinimisedWindowsCallBackOnTheNextTurnWithoutAFrame) {
  async::FakeTime time;
  {
    QQuickWindow hidden;
    FrameCounter frames(hidden);
    RenderedFrameScheduler scheduler(quickWindowFrameSource(&hidden), nullptr, time);
    bool called = false;
    scheduler.addPostFrameCallback([&] { called = true; });
    EXPECT_FALSE(called);
    QCoreApplication::processEvents();
    EXPECT_TRUE(called);
    EXPECT_EQ(frames.ended, 0);
  }
  {
    ShownWindow w;
    ASSERT_TRUE(w.firstFrameDrawn());
    w.window.showMinimized();
    ASSERT_TRUE(waitFor([&] { return bool(w.window.windowStates() & Qt::WindowMinimized); }));
    RenderedFrameScheduler scheduler(quickWindowFrameSource(&w.window), nullptr, time);
    bool called = false;
    scheduler.addPostFrameCallback([&] { called = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(called);
  }
}

TEST(FrameSchedulerUiTest, EngineViewWidgetCallsBackAfterItsOffscreenWindowDrew) {
  QQuickWidget view;
  QQmlComponent component(view.engine());
  component.setData("import QtQuick\nRectangle { width: 200; height: 120; color: \"teal\" }", QUrl());
  view.setContent(QUrl(), &component, component.create());
  FrameCounter frames(*view.quickWindow());
  view.resize(200, 120);
  view.show();
  ASSERT_TRUE(waitFor([&] { return frames.ended > 0; }));

  async::FakeTime time;
  RenderedFrameScheduler scheduler(quickWidgetFrameSource(&view), nullptr, time);
  const int before = frames.ended;
  int framesAtCallback = -1;
  scheduler.addPostFrameCallback([&] { framesAtCallback = frames.ended; });
  ASSERT_TRUE(waitFor([&] { return framesAtCallback >= 0; }));
  EXPECT_GT(framesAtCallback, before);

  // Hidden while a callback waits: the next turn, no frame needed.
  bool hiddenCalled = false;
  scheduler.addPostFrameCallback([&] { hiddenCalled = true; });
  view.hide();
  QCoreApplication::processEvents();
  EXPECT_TRUE(hiddenCalled);
}

}  // namespace
}  // namespace qirvo::shell
