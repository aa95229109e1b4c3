#include <gtest/gtest.h>

#include <string>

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
    deadlines.add(300ms, [&] { ran += "late"; });
  });
  deadlines.remove(dropped);
  time.advance(49ms);
  EXPECT_EQ(ran, "");
  time.advance(1ms);
  EXPECT_EQ(ran, "a");
  time.advance(150ms);
  EXPECT_EQ(ran, "abB");
  time.advance(150ms);
  EXPECT_EQ(ran, "abBclate");
  EXPECT_EQ(deadlines.size(), 0u);

  deadlines.add(10ms, [&] { ran += "!"; });
  deadlines.clear();
  time.advance(1s);
  EXPECT_EQ(ran, "abBclate");
}
