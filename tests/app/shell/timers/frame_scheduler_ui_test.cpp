// Post-frame callbacks against real Qt Quick windows on the test display. The
// wait limit runs on fake time that never moves, so a callback that arrives came
// through a rendered frame (or, for a hidden window, the next event-loop turn).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QExposeEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QWidget>
#include <QQuickWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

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

// Every wait of these tests is bounded; what can block for ever is a call into
// the window system (a sync with the render thread, a swap) once the test
// display has stopped answering. Such a test ends here with a message instead of
// running into the runner's time-out; its static destructors are skipped, as
// they would wait on the same display.
class FrameSchedulerUiTest : public testing::Test {
 protected:
  FrameSchedulerUiTest()
      : watchdog_([this] {
          std::unique_lock lock(m_);
          if (cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) return;
          const char* display = std::getenv("DISPLAY");
          std::string socket;
          if (display && display[0] == ':') {
            const std::string number = display + 1;
            socket = "/tmp/.X11-unix/X" + number.substr(0, number.find('.'));
          }
          std::fprintf(stderr,
                       "%s is still running after 30 s: a call into the window system did not return; the test "
                       "display %s %s\n",
                       testing::UnitTest::GetInstance()->current_test_info()->name(), display ? display : "(none)",
                       socket.empty() || std::filesystem::exists(socket) ? "stopped answering" : "is gone");
          std::fflush(stderr);
          std::_Exit(1);
        }) {}
  ~FrameSchedulerUiTest() override {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watchdog_;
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

TEST_F(FrameSchedulerUiTest, ShownWindowCallsBackAfterAFrameItDrew) {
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

TEST_F(FrameSchedulerUiTest, PausedVisibleWindowDrawsOneFrameAndStaysPaused) {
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

// The one frame let through may be drawn for an expose before the requested
// update arrives: that frame uses the pass up, and the update that follows is
// held back like any other.
TEST_F(FrameSchedulerUiTest, AFrameDrawnForAnExposeUsesUpTheOneFrameLetThrough) {
  ShownWindow w;
  ASSERT_TRUE(w.firstFrameDrawn());
  async::FakeTime time;
  TimerRegistry registry{time};
  RenderController render(makeQuickWindowFrameDispatcher(&w.window), registry);
  UpdateRequestProbe probe;
  w.window.installEventFilter(&probe);
  render.pause();
  int polished = 0;
  QObject::connect(&w.window, &QQuickWindow::afterAnimating, &w.window, [&] { ++polished; }, Qt::DirectConnection);

  render.renderOneFrame();
  // The render loop draws an exposed window at once, on this thread's turn.
  QExposeEvent expose(QRegion(0, 0, 200, 120));
  QCoreApplication::sendEvent(&w.window, &expose);
  ASSERT_EQ(polished, 1) << "the expose drew a frame";
  QEvent later(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&w.window, &later);
  EXPECT_EQ(probe.seen, 0) << "an update after the frame got through the pause";
  EXPECT_TRUE(render.paused());
}

TEST_F(FrameSchedulerUiTest, HiddenAndMinimisedWindowsCallBackOnTheNextTurnWithoutAFrame) {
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

// The host's engine view: a Qt Quick window embedded in a widget of the host's
// window. Under a window manager, or none, the embedded window can stay visible
// while its host window is minimised; it shows only while the host does.
TEST_F(FrameSchedulerUiTest, EmbeddedWindowCallsBackAfterItDrewAndShowsOnlyWhileItsHostDoes) {
  QWidget host;
  auto* window = new QQuickWindow;  // the container owns it
  window->setColor(Qt::darkCyan);
  FrameCounter frames(*window);
  QWidget* container = QWidget::createWindowContainer(window, &host);
  container->resize(200, 120);
  host.resize(200, 120);
  host.show();
  ASSERT_TRUE(waitFor([&] { return window->isExposed() && frames.ended > 0; }));

  async::FakeTime time;
  RenderedFrameScheduler scheduler(quickWindowFrameSource(window), nullptr, time);
  const int before = frames.ended;
  int framesAtCallback = -1;
  scheduler.addPostFrameCallback([&] { framesAtCallback = frames.ended; });
  ASSERT_TRUE(waitFor([&] { return framesAtCallback >= 0; }));
  EXPECT_GT(framesAtCallback, before) << "called back after a frame of the embedded window";

  const auto source = quickWindowFrameSource(window);
  EXPECT_TRUE(source->isShowing());
  int showingChanges = 0;
  QObject::connect(source.get(), &FrameSource::showingChanged, [&] { ++showingChanges; });
  host.showMinimized();
  ASSERT_TRUE(waitFor([&] { return host.isMinimized(); }));
  // A minimised window that the window system leaves mapped (as here, without a
  // window manager) is still exposed, and Qt shows its children again.
  QExposeEvent exposed(QRegion(0, 0, 200, 120));
  QCoreApplication::sendEvent(host.windowHandle(), &exposed);
  EXPECT_FALSE(source->isShowing()) << "embedded window visible: " << window->isVisible();
  EXPECT_GT(showingChanges, 0);
  bool minimisedCalled = false;
  scheduler.addPostFrameCallback([&] { minimisedCalled = true; });
  QCoreApplication::processEvents();
  EXPECT_TRUE(minimisedCalled) << "the next turn stands in for the frame";

  host.showNormal();
  ASSERT_TRUE(waitFor([&] { return source->isShowing(); }));
  host.hide();
  EXPECT_FALSE(source->isShowing());
  bool hiddenCalled = false;
  scheduler.addPostFrameCallback([&] { hiddenCalled = true; });
  QCoreApplication::processEvents();
  EXPECT_TRUE(hiddenCalled);
}

}  // namespace
}  // namespace qirvo::shell
