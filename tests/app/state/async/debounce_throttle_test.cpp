#include "app/state/async/debouncer.h"
#include "app/state/async/fake_time.h"
#include "app/state/async/throttle.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using qirvo::async::Debouncer;
using qirvo::async::FakeTime;
using qirvo::async::Throttle;

namespace {

// Which call's action ran, and when (ms since the start).
struct Runs {
  FakeTime& time;
  std::vector<std::string> log;
  auto action(std::string name) {
    return [this, name] { log.push_back(name + "@" + std::to_string(time.elapsed().count())); };
  }
};

}  // namespace

TEST(DebouncerTest, BurstsCollapseIntoOneRun) {
  struct Case {
    const char* name;
    bool leading;
    int calls;  // 100 ms apart
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"trailing: last call, 600 ms after it", false, 3, {"call3@800"}},
      {"leading: first at once, last 600 ms after it", true, 3, {"call1@0", "call3@800"}},
      {"leading, single call: at once and never again", true, 1, {"call1@0"}},
      {"trailing, single call", false, 1, {"call1@600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    Runs runs{time, {}};
    Debouncer debouncer(time);
    for (int i = 1; i <= c.calls; ++i) {
      if (i > 1) time.advance(100ms);
      debouncer.run(runs.action("call" + std::to_string(i)), {.leading = c.leading});
    }
    time.advance(5s);
    EXPECT_EQ(runs.log, c.expected);
    EXPECT_FALSE(debouncer.isPending());
  }
}

TEST(DebouncerTest, CancelDropsThePendingCallAndADurationCanBeGiven) {
  FakeTime time;
  Runs runs{time, {}};
  Debouncer debouncer(time);
  debouncer.run(runs.action("dropped"));
  time.advance(300ms);
  debouncer.cancel();
  time.advance(5s);
  EXPECT_TRUE(runs.log.empty());

  debouncer.run(runs.action("short"), {.duration = 300ms});
  time.advance(300ms);
  EXPECT_EQ(runs.log, std::vector<std::string>{"short@5600"});
}

TEST(DebouncerTest, TaskActionsRunGuarded) {
  FakeTime time;
  std::vector<std::string> errors;
  qirvo::async::ScopedErrorSink sink{[&](std::exception_ptr e, const std::string&) {
    errors.push_back(qirvo::async::describeException(e));
  }};
  bool ran = false;
  Debouncer debouncer(time);
  debouncer.run([&]() -> QCoro::Task<> {
    co_await qirvo::async::sleepFor(time, 10ms);
    ran = true;
    throw std::runtime_error("apply failed");
  });
  time.advance(610ms);
  EXPECT_TRUE(ran);
  EXPECT_EQ(errors, std::vector<std::string>{"apply failed"});
}

TEST(ThrottleTest, CallsWhileTheTimerRunsAreDropped) {
  FakeTime time;
  Runs runs{time, {}};
  Throttle throttle(time);
  EXPECT_FALSE(throttle.throttle(runs.action("first"), 5s));
  time.advance(1s);
  EXPECT_TRUE(throttle.throttle(runs.action("second"), 5s));
  time.advance(4s);
  EXPECT_EQ(runs.log, std::vector<std::string>{"first@5000"});
  EXPECT_FALSE(throttle.isActive());
  EXPECT_FALSE(throttle.throttle(runs.action("third"), 5s));
  throttle.cancel();
  time.advance(10s);
  EXPECT_EQ(runs.log, std::vector<std::string>{"first@5000"});
}

TEST(ThrottleTest, LeadingRunsAtOnceAndTheTimerOnlyClosesTheWindow) {
  FakeTime time;
  Runs runs{time, {}};
  Throttle throttle(time);
  EXPECT_FALSE(throttle.throttle(runs.action("a"), 1s, true));
  EXPECT_TRUE(throttle.throttle(runs.action("b"), 1s, true));
  time.advance(1s);
  EXPECT_FALSE(throttle.throttle(runs.action("c"), 1s, true));
  time.advance(1s);
  EXPECT_EQ(runs.log, (std::vector<std::string>{"a@0", "c@1000"}));
}

TEST(ThrottleTest, TrailingActionStillSeesTheWindowClosed) {
  FakeTime time;
  Throttle throttle(time);
  std::optional<bool> droppedInside;
  throttle.throttle([&] { droppedInside = throttle.throttle([] {}, 1s); }, 1s);
  time.advance(1s);
  EXPECT_EQ(droppedInside, true);
  EXPECT_FALSE(throttle.isActive());
}
