#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/timers/keyed_timers.h"
#include "app/shell/timers/render_controller.h"
#include "app/shell/timers/rendered_frame_scheduler.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/fake_time.h"
#include "tests/support/fake_frame_scheduler.h"

namespace qirvo::shell {
namespace {

using namespace std::chrono_literals;

// A window the test shows, hides and lets draw.
struct ScriptedSource : FrameSource {
  bool showing = true;
  int frameRequests = 0;
  bool isShowing() const override { return showing; }
  void requestFrame() override { ++frameRequests; }
  void endFrame() { emit frameEnded(); }
};

struct PausableDispatcher : FrameDispatcher {
  std::vector<std::string>* calls;
  explicit PausableDispatcher(std::vector<std::string>* c) : calls(c) {}
  void detachFrameHandlers() override { calls->push_back("detach"); }
  void attachFrameHandlers() override { calls->push_back("attach"); }
  void scheduleFrame() override { calls->push_back("frame"); }
  void renderOneFrame() override { calls->push_back("one frame"); }
};

struct FrameSchedulerTest : testing::Test {
  async::FakeTime time;
  ScriptedSource* source = nullptr;
  std::vector<std::string> ran;

  std::unique_ptr<RenderedFrameScheduler> make(RenderController* render = nullptr, FrameSchedulerSettings settings = {}) {
    auto s = std::make_unique<ScriptedSource>();
    source = s.get();
    return std::make_unique<RenderedFrameScheduler>(std::move(s), render, time, settings);
  }
  std::function<void()> note(std::string what) {
    return [this, what] { ran.push_back(what); };
  }
};

TEST_F(FrameSchedulerTest, CallbacksWaitForTheNextFrameAndRunOnceInOrder) {
  auto frames = make();
  frames->addPostFrameCallback(note("a"));
  frames->addPostFrameCallback([&] {
    ran.push_back("b");
    frames->addPostFrameCallback(note("c"));  // registered during a run: the frame after
  });
  EXPECT_EQ(source->frameRequests, 1);  // one frame asked for, however many callbacks
  QCoreApplication::processEvents();
  time.advance(999ms);
  EXPECT_TRUE(ran.empty());

  source->endFrame();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(source->frameRequests, 2);
  source->endFrame();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  source->endFrame();
  time.advance(5s);
  EXPECT_EQ(ran.size(), 3u);  // never again
  EXPECT_EQ(frames->pendingCount(), 0u);
}

TEST_F(FrameSchedulerTest, AHiddenWindowCallsBackOnTheNextEventLoopTurn) {
  auto frames = make();
  source->showing = false;
  frames->addPostFrameCallback(note("hidden"));
  EXPECT_TRUE(ran.empty());  // not from inside the registration
  EXPECT_EQ(source->frameRequests, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, (std::vector<std::string>{"hidden"}));
  source->endFrame();
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(FrameSchedulerTest, AWindowHiddenWhileCallbacksWaitCallsBackOnTheNextTurn) {
  auto frames = make();
  frames->addPostFrameCallback(note("waiting"));
  emit source->showingChanged();  // still showing: nothing changes
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran.empty());
  source->showing = false;
  emit source->showingChanged();
  EXPECT_TRUE(ran.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, (std::vector<std::string>{"waiting"}));
  EXPECT_EQ(time.pendingTimerCount(), 0u);
}

TEST_F(FrameSchedulerTest, WithoutAFrameTheCallbacksRunAtTheWaitLimit) {
  struct Case {
    std::chrono::milliseconds limit;
  };
  for (const Case c : {Case{1000ms}, Case{250ms}}) {
    ran.clear();
    auto frames = make(nullptr, FrameSchedulerSettings{c.limit});
    frames->addPostFrameCallback(note("late"));
    time.advance(c.limit - 1ms);
    EXPECT_TRUE(ran.empty()) << c.limit.count();
    time.advance(1ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"late"})) << c.limit.count();
    source->endFrame();  // the frame that finally comes runs nothing twice
    EXPECT_EQ(ran.size(), 1u);
  }
  // A frame before the limit calls the limit off.
  ran.clear();
  auto frames = make();
  frames->addPostFrameCallback(note("framed"));
  source->endFrame();
  time.advance(2s);
  EXPECT_EQ(ran, (std::vector<std::string>{"framed"}));
  EXPECT_EQ(time.pendingTimerCount(), 0u);
}

TEST_F(FrameSchedulerTest, APausedWindowRendersOneFrameAndStaysPaused) {
  std::vector<std::string> calls;
  TimerRegistry registry{time};
  RenderController render(std::make_unique<PausableDispatcher>(&calls), registry);
  render.pause();
  auto frames = make(&render);
  frames->addPostFrameCallback(note("paused"));
  EXPECT_EQ(calls, (std::vector<std::string>{"detach", "one frame"}));
  EXPECT_EQ(source->frameRequests, 0);  // through the controller, not around it
  source->endFrame();
  EXPECT_EQ(ran, (std::vector<std::string>{"paused"}));
  EXPECT_TRUE(render.paused());

  render.resume();
  frames->addPostFrameCallback(note("running"));
  EXPECT_EQ(calls.back(), "frame");
}

TEST_F(FrameSchedulerTest, AThrowingCallbackIsReportedAndTheOthersStillRun) {
  std::vector<std::string> lost;
  async::ScopedErrorSink sink{[&](std::exception_ptr e, const std::string& source) {
    lost.push_back(source + ": " + async::describeException(e));
  }};
  auto frames = make();
  frames->addPostFrameCallback([] { throw std::runtime_error("layout gone"); });
  frames->addPostFrameCallback(note("after"));
  source->endFrame();
  EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
  EXPECT_EQ(lost, (std::vector<std::string>{"FrameScheduler callback: layout gone"}));
}

TEST(FakeFrameSchedulerTest, RunsWhatWasRegisteredBeforeEachFrame) {
  test::FakeFrameScheduler frames;
  std::vector<int> ran;
  frames.addPostFrameCallback([&] {
    ran.push_back(1);
    frames.addPostFrameCallback([&] { ran.push_back(2); });
  });
  frames.endFrame();
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_EQ(frames.pendingCount(), 1u);
  frames.endFrame();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(frames.framesEnded(), 2);
}

}  // namespace
}  // namespace qirvo::shell
