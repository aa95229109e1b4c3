/*
 * Steps a fake clock through deadlines and through a table of waiting core requests. Time moves
 * only by advance(), so the tests stop one millisecond before a limit and then reach it. A request
 * is added under its id, may be given a timeout, and is settled by a reply, by the timeout or by
 * failing the whole table. After a timeout its entry stays for the window given to the table, and
 * a late reply then removes it without reaching the waiter.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/core/process/core_request_table.h"
#include "app/core/process/request_deadlines.h"
#include "app/state/async/fake_time.h"

using namespace qirvo;
using namespace std::chrono_literals;

TEST(RequestDeadlines, RunInDeadlineOrderOnOneTimer) {
  async::FakeTime time;
  core::RequestDeadlines deadlines(time);
  std::string ran;
  deadlines.add(300ms, [&] { ran += "c"; });
  auto dropped = deadlines.add(100ms, [&] { ran += "x"; });
  deadlines.add(200ms, [&] { ran += "b"; });
  deadlines.add(200ms, [&] { ran += "B"; });  // equal deadlines: in the order added
  deadlines.add(50ms, [&] {                  // earlier than the armed one; adds its own follow-up
    ran += "a";
    // Counted from now, not from the start of the test: 50 + 300 = 350 ms, so it runs after "c" at
    // 300.
    deadlines.add(300ms, [&] { ran += "late"; });
  });
  deadlines.remove(dropped);
  time.advance(49ms);
  EXPECT_EQ(ran, "");
  time.advance(1ms);
  EXPECT_EQ(ran, "a");
  time.advance(150ms);
  EXPECT_EQ(ran, "abB");
  // Reaches 350 ms in one step, passing two deadlines; they still run in order.
  time.advance(150ms);
  EXPECT_EQ(ran, "abBclate");
  EXPECT_EQ(deadlines.size(), 0u);

  deadlines.add(10ms, [&] { ran += "!"; });
  deadlines.clear();
  time.advance(1s);
  EXPECT_EQ(ran, "abBclate");
}

TEST(RequestDeadlines, TheTimerGoesWithTheLastEntryAndStaysWhileOthersWait) {
  async::FakeTime time;
  core::RequestDeadlines deadlines(time);
  std::string ran;
  auto first = deadlines.add(100ms, [&] { ran += "a"; });
  auto second = deadlines.add(200ms, [&] { ran += "b"; });
  deadlines.remove(first);
  EXPECT_EQ(time.pendingTimerCount(), 1u);  // the second still waits
  deadlines.remove(second);
  EXPECT_EQ(time.pendingTimerCount(), 0u);  // an answered request leaves nothing to wake for
  // The timer was dropped with the last entry, so this one has to arm a new one.
  deadlines.add(50ms, [&] { ran += "c"; });
  time.advance(50ms);
  EXPECT_EQ(ran, "c");
}

TEST(CoreRequestTable, TimeoutThenLateWindowThenGone) {
  async::FakeTime time;
  core::CoreRequestTable table(time, 300ms);
  const std::string id = table.newId(core::ActionMethod::getProxies);
  EXPECT_TRUE(id.starts_with("getProxies#1704067200000000")) << id;
  EXPECT_EQ(id.size(), std::string("getProxies#1704067200000000").size() + 8);
  for (char c : id.substr(id.size() - 8)) EXPECT_TRUE(c >= 'a' && c <= 'z') << id;

  auto reply = table.add(id);
  table.startTimeout(id, 100ms);
  time.advance(99ms);
  EXPECT_FALSE(reply.isCompleted());
  time.advance(1ms);
  ASSERT_TRUE(reply.isCompleted());
  EXPECT_EQ(reply.future().outcome()->value().failure(), core::CoreNoReply::timedOut);
  // The entry goes at 100 + 300 = 400 ms; this stops at 399.
  time.advance(299ms);
  EXPECT_EQ(table.size(), 1u);  // still there for a late reply
  time.advance(1ms);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.deliver(id, true));

  // A late reply takes the entry; one in time settles the waiter.
  const std::string late = table.newId(core::ActionMethod::getIsInit);
  auto lateReply = table.add(late);
  table.startTimeout(late, 100ms);
  time.advance(399ms);
  EXPECT_FALSE(table.deliver(late, true));  // nobody waits any more
  EXPECT_EQ(table.size(), 0u);
  auto fresh = table.add("getIsInit#1x");
  table.startTimeout("getIsInit#1x", 100ms);
  EXPECT_TRUE(table.deliver("getIsInit#1x", true));
  EXPECT_EQ(*fresh.future().outcome()->value(), true);
  time.advance(1s);  // its deadline went with it
  EXPECT_EQ(fresh.future().outcome()->value().value(), true);

  auto a = table.add("a#1");
  auto b = table.add("b#1");
  table.startTimeout("a#1", 10ms);
  // Also fails "b#1", which never got a timeout. The 10 ms deadline of "a#1" passes later without
  // turning its result into timedOut.
  table.failAll(core::CoreNoReply::stopped);
  EXPECT_EQ(table.size(), 0u);
  time.advance(1s);
  EXPECT_EQ(a.future().outcome()->value().failure(), core::CoreNoReply::stopped);
  EXPECT_EQ(b.future().outcome()->value().failure(), core::CoreNoReply::stopped);
}
