/*
 * Checks how a delay answer is picked from a JSON table: a named entry wins, then "*", then the
 * number the caller passes. One seeded object serves those lookups, and two more with equal seeds
 * are compared draw by draw.
 */
#include <gtest/gtest.h>

#include "tools/standins/core/delay_answers.h"

namespace qirvo::standin {
namespace {

TEST(DelayAnswers, NamedEntriesThenTheStarThenTheFallback) {
  const Json table = Json::parse(R"({"slow": {"value": 300, "afterMs": 40}, "gone": "hang", "fixed": -1,
                                     "*": {"value": 7, "afterMs": [1, 3]}})");
  DelayAnswers answers(42);
  EXPECT_EQ(answers.answer(table, "slow", 100).value, 300);
  EXPECT_EQ(answers.answer(table, "slow", 100).afterMs, 40);
  EXPECT_TRUE(answers.answer(table, "gone", 100).hang);
  EXPECT_EQ(answers.answer(table, "fixed", 100).value, -1);
  EXPECT_EQ(answers.answer(table, "other", 100).value, 7);
  EXPECT_EQ(answers.answer(Json::object(), "other", 100).value, 100);
  EXPECT_EQ(answers.answer(Json::object(), "other", 100).afterMs, 0);

  std::vector<int> drawn, again;
  DelayAnswers a(42), b(42);
  // "x" has no entry, so each call takes "*" and draws afterMs from [1, 3]; both objects must be
  // called equally often to stay in step.
  for (int i = 0; i < 200; ++i) {
    drawn.push_back(a.answer(table, "x", 0).afterMs);
    again.push_back(b.answer(table, "x", 0).afterMs);
  }
  EXPECT_EQ(drawn, again) << "the same seed repeats the run";
  EXPECT_EQ(*std::min_element(drawn.begin(), drawn.end()), 1);
  EXPECT_EQ(*std::max_element(drawn.begin(), drawn.end()), 3) << "both ends of the range are drawn, nothing past them";
}

}  // namespace
}  // namespace qirvo::standin
