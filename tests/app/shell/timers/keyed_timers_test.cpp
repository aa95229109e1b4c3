/*
 * Drives the debouncer, the throttling registry and the delayed render pause on a fake clock, then
 * a real window's event filter with events made by hand. The fixture's debouncer and registry
 * share one FakeTime, so a delayed call runs only when a test advances it, and each action notes
 * its number and the time it ran. The render controller waits on that same registry and talks to a
 * recording dispatcher, so its steps and log lines can be compared in order. The last test needs
 * no clock: it counts the update requests that get past the dispatcher.
 */
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <vector>

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/timers/keyed_timers.h"
#include "app/shell/timers/render_controller.h"
#include "app/state/async/fake_time.h"

namespace qirvo::shell {
namespace {

using namespace std::chrono_literals;

// The clock comes first because the debouncer and the registry are built from it, and members are
// built top down and destroyed in reverse.
struct Bursts : testing::Test {
  async::FakeTime time;
  Debouncer debouncer{time};
  TimerRegistry registry{time};
  std::vector<std::pair<int, std::chrono::milliseconds>> runs;  // call number, at elapsed time
  // The closure reads the clock when it runs, not when it is made, so the recorded time is the
  // moment of firing.
  auto action(int n) {
    return [this, n] { runs.emplace_back(n, std::chrono::duration_cast<std::chrono::milliseconds>(time.elapsed())); };
  }
};

// No duration is passed here, so the expected times pin the default wait: the third call comes at
// 200 ms, and 200 + 600 = 800 ms.
TEST_F(Bursts, DebounceRunsTheLastCallOfABurstOnce) {
  struct Case {
    bool leading;
    int calls;
    std::vector<std::pair<int, std::chrono::milliseconds>> expected;
  };
  const Case cases[] = {
      {false, 3, {{3, 800ms}}},          // 0, 100, 200 -> once, 600 ms after the third
      {true, 3, {{1, 0ms}, {3, 800ms}}},  // first at once, the last again at the end
      {true, 1, {{1, 0ms}}},              // a single leading call runs once
  };
  for (const auto& c : cases) {
    // A clock of its own for each case, so elapsed time starts at zero and no burst carries over.
    async::FakeTime t;
    Debouncer d{t};
    std::vector<std::pair<int, std::chrono::milliseconds>> got;
    for (int i = 1; i <= c.calls; ++i) {
      d.run(FunctionTag::applyConfig,
            [&, i] { got.emplace_back(i, std::chrono::duration_cast<std::chrono::milliseconds>(t.elapsed())); },
            c.leading);
      // No step after the last call: with three calls the last one falls at 200 ms, not 300.
      if (i < c.calls) t.advance(100ms);
    }
    // Well past the 600 ms wait, so a second, unwanted run would show up in the list too.
    t.advance(2s);
    EXPECT_EQ(got, c.expected) << "leading=" << c.leading << " calls=" << c.calls;
  }
}

TEST_F(Bursts, SubKeysOfATagAreSeparateBurstsAndCancelDropsThemAll) {
  debouncer.runKeyed(FunctionTag::changeProxy, "A", action(1), false, 300ms);
  time.advance(100ms);
  debouncer.runKeyed(FunctionTag::changeProxy, "B", action(2), false, 300ms);
  debouncer.runKeyed(FunctionTag::changeProxy, "A", action(3), false, 300ms);  // replaces 1 only
  time.advance(1s);
  // B and the second A were both asked for at 100 ms, so both are due at 400 ms. Call 1 would have
  // run at 300 ms had it survived.
  EXPECT_EQ(runs, (std::vector<std::pair<int, std::chrono::milliseconds>>{{2, 400ms}, {3, 400ms}}));

  runs.clear();
  debouncer.runKeyed(FunctionTag::changeProxy, "A", action(4), false, 300ms);
  debouncer.runKeyed(FunctionTag::changeProxy, "B", action(5), false, 300ms);
  debouncer.run(FunctionTag::changeProxy, action(6), false, 300ms);  // the sub-key ""
  debouncer.runKeyed(FunctionTag::updateGroups, "A", action(7), false, 300ms);
  EXPECT_TRUE(debouncer.isPending(FunctionTag::changeProxy, "B"));
  EXPECT_FALSE(debouncer.isPending(FunctionTag::changeProxy, "C"));
  // Without a sub-key the cancel covers the whole tag: "A", "B" and "" all go.
  debouncer.cancel(FunctionTag::changeProxy);
  EXPECT_FALSE(debouncer.isPending(FunctionTag::changeProxy));
  // Only sub-key "A" is pending for this tag, so isPending without a sub-key answers for any of
  // them.
  EXPECT_TRUE(debouncer.isPending(FunctionTag::updateGroups)) << "another tag with the same sub-key stays";
  time.advance(1s);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, 7);
}

TEST_F(Bursts, KeysAreIndependentAndCancelDropsThePendingCall) {
  debouncer.run(FunctionTag::changeProxy, action(1), false, 300ms);
  debouncer.run(FunctionTag::updateDelay, action(2), false, 5s);
  time.advance(100ms);
  debouncer.cancel(FunctionTag::updateDelay);
  EXPECT_FALSE(debouncer.isPending(FunctionTag::updateDelay));
  // The cancelled call was due at 5 s; going past that shows it is gone and not merely late.
  time.advance(10s);
  EXPECT_EQ(runs, (std::vector<std::pair<int, std::chrono::milliseconds>>{{1, 300ms}}));
}

TEST_F(Bursts, ThrottleDropsCallsWhileItsTimerRuns) {
  EXPECT_FALSE(registry.throttle(FunctionTag::renderPause, action(1), 5s));
  time.advance(1s);
  // True means the call was dropped. It neither replaces action 1 nor restarts the timer, so the
  // run comes at 5 s and not at 6 s.
  EXPECT_TRUE(registry.throttle(FunctionTag::renderPause, action(2), 5s));
  time.advance(4s);
  EXPECT_EQ(runs, (std::vector<std::pair<int, std::chrono::milliseconds>>{{1, 5000ms}}));
  // The window closed: a new call starts a new timer; leading runs at once.
  EXPECT_FALSE(registry.throttle(FunctionTag::renderPause, action(3), 5s, true));
  // The leading call has already run, yet its timer still holds the window until it ends or is
  // cancelled.
  EXPECT_TRUE(registry.isActive(FunctionTag::renderPause));
  registry.cancel(FunctionTag::renderPause);
  EXPECT_FALSE(registry.isActive(FunctionTag::renderPause));
  EXPECT_EQ(runs.back().first, 3);
}

// The controller owns the dispatcher, so the record lives outside it, in a vector of the test that
// has to outlive the controller.
struct RecordingDispatcher : FrameDispatcher {
  std::vector<std::string>* calls;
  explicit RecordingDispatcher(std::vector<std::string>* c) : calls(c) {}
  void detachFrameHandlers() override { calls->push_back("detach"); }
  void attachFrameHandlers() override { calls->push_back("attach"); }
  void scheduleFrame() override { calls->push_back("frame"); }
  void renderOneFrame() override { calls->push_back("one frame"); }
};

int renderLines() {
  int n = 0;
  for (const auto& line : viewerLogBuffer().lines())
    if (line.contains(QStringLiteral("[RENDER] "))) ++n;
  return n;
}

TEST_F(Bursts, RenderPausesFiveSecondsAfterHidingUnlessResumedFirst) {
  // The log buffer is not tied to this fixture, so lines from earlier tests are dropped before
  // counting.
  viewerLogBuffer().clear();
  std::vector<std::string> calls;
  RenderController render(std::make_unique<RecordingDispatcher>(&calls), registry);

  // Hidden and shown again within 5 s: no pause, nothing logged.
  render.schedulePause();
  time.advance(3s);
  resumeRendering(render);
  // Only 2 s of the wait were left, so a pause that had not been cancelled would have come by now.
  time.advance(10s);
  EXPECT_FALSE(render.paused());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(renderLines(), 0);

  // A second schedule does not prolong the wait.
  render.schedulePause();
  time.advance(3s);
  render.schedulePause();
  time.advance(2s);
  // Scheduled at 0 s and again at 3 s, checked at 5 s: had the second call restarted the wait, the
  // pause would not come before 8 s.
  EXPECT_TRUE(render.paused());
  EXPECT_EQ(calls, (std::vector<std::string>{"detach"}));

  // Tray click: renders now, pauses again 5 s later.
  render.resumeThenPause();
  EXPECT_FALSE(render.paused());
  time.advance(5s);
  EXPECT_TRUE(render.paused());
  // The list is never cleared, so its first entry is the earlier pause. A resume attaches the
  // handlers before it asks for a frame.
  EXPECT_EQ(calls, (std::vector<std::string>{"detach", "attach", "frame", "detach"}));
  EXPECT_EQ(renderLines(), 3);  // pause, resume, pause

  // A single frame while paused stays paused and logs nothing.
  render.renderOneFrame();
  EXPECT_TRUE(render.paused());
  EXPECT_EQ(calls.back(), "one frame");
  EXPECT_EQ(renderLines(), 3);
}

// Filters installed later run first: the probe, installed before the dispatcher's
// filter, sees only the update requests that the dispatcher lets through.
struct UpdateRequestProbe : QObject {
  int seen = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::UpdateRequest) ++seen;
    // False passes the event on, so the probe counts requests without consuming them.
    return false;
  }
};

TEST(QuickWindowFrameDispatcher, HoldsBackUpdateRequestsWhileDetached) {
  QQuickWindow window;
  UpdateRequestProbe probe;
  window.installEventFilter(&probe);
  auto dispatcher = makeQuickWindowFrameDispatcher(&window);

  dispatcher->detachFrameHandlers();
  QEvent held(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&window, &held);
  EXPECT_EQ(probe.seen, 0);

  // One frame let through while detached; the next is held back again.
  dispatcher->renderOneFrame();
  QEvent one(QEvent::UpdateRequest), after(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&window, &one);
  QCoreApplication::sendEvent(&window, &after);
  // The first request used up the single frame; had the second passed as well, this would be 2.
  EXPECT_EQ(probe.seen, 1);

  dispatcher->attachFrameHandlers();
  QEvent passed(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&window, &passed);
  EXPECT_EQ(probe.seen, 2);
}

}  // namespace
}  // namespace qirvo::shell
