#include <QEasingCurve>
#include <gtest/gtest.h>

#include "app/ui/animation/animated_values.h"
#include "tests/support/fake_frame_ticker.h"

namespace qirvo::ui {
namespace {

using namespace std::chrono_literals;

TEST(Curves, MatchTheToolkitsBezierSplines) {
  for (const CubicCurve& c : {curves::easeInOut, curves::fastOutSlowIn, curves::decelerate, curves::easeOutCubic,
                              curves::easeInCubic, curves::easeOutBack, curves::sheetSlide, curves::barrierFade}) {
    const QEasingCurve q = c.easing();
    for (double t : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0}) EXPECT_NEAR(c.transform(t), q.valueForProgress(t), 1e-3) << t;
  }
  EXPECT_NEAR(curves::easeInOut.transform(0.5), 0.5, 1e-9);
  EXPECT_GT(curves::easeOutBack.transform(0.8), 1.0) << "it overshoots before the end";
  EXPECT_EQ(curves::easeOutBack.transform(1.5), 1.0) << "clamped";
}

TEST(RepeatBadgeBounce, ScaleAtTheSegmentBoundaries) {
  FakeFrameTicker ticker;
  RepeatBadgeBounce badge(&ticker);
  const std::vector<std::pair<std::chrono::milliseconds, double>> rows = {
      {0ms, 1.0}, {168ms, 1.22}, {273ms, 0.94}, {420ms, 1.0}};
  for (const auto& [at, scale] : rows) {
    ticker.advanceTo(1000ms + at);
    EXPECT_NEAR(badge.scale(), scale, 1e-6) << at.count();
  }
  EXPECT_EQ(ticker.users, 0) << "done: no more ticks wanted";
  ticker.advanceTo(1000ms + 167ms);
  EXPECT_NEAR(badge.scale(), 1.0, 1e-6) << "finished stays at rest";
}

TEST(RepeatBadgeBounce, ACountChangeMidBounceRestartsAtOne) {
  FakeFrameTicker ticker;
  RepeatBadgeBounce badge(&ticker);
  badge.setCount(2);  // the count it is created with: no restart
  ticker.advance(168ms);
  EXPECT_NEAR(badge.scale(), 1.22, 1e-6);
  badge.setCount(3);
  EXPECT_NEAR(badge.scale(), 1.0, 1e-9) << "no blending";
  ticker.advance(168ms);
  EXPECT_NEAR(badge.scale(), 1.22, 1e-6);
}

TEST(ExpandArrowTurn, CreatedExpandedStartsTurned) {
  FakeFrameTicker ticker;
  ExpandArrowTurn expanded(true, &ticker);
  EXPECT_DOUBLE_EQ(expanded.turns(), 0.5);
  EXPECT_FALSE(expanded.controller().isAnimating());
  ExpandArrowTurn collapsed(false, &ticker);
  EXPECT_DOUBLE_EQ(collapsed.turns(), 0.0);
  collapsed.setExpanded(true);
  ticker.advance(100ms);
  EXPECT_NEAR(collapsed.turns(), 0.5 * curves::fastOutSlowIn.transform(0.5), 1e-9);
  ticker.advance(100ms);
  EXPECT_DOUBLE_EQ(collapsed.turns(), 0.5);
  expanded.setExpanded(false);
  ticker.advance(200ms);
  EXPECT_DOUBLE_EQ(expanded.turns(), 0.0);
}

TEST(ToastEntrance, AReversalReturnsFromWhereItIs) {
  FakeFrameTicker ticker;
  ToastEntrance toast(&ticker);
  ticker.advance(130ms);
  EXPECT_NEAR(toast.progress(), 0.5, 1e-9);
  toast.setLeaving(true);
  EXPECT_NEAR(toast.progress(), 0.5, 1e-9) << "no jump";
  ticker.advance(65ms);
  EXPECT_NEAR(toast.progress(), 0.25, 1e-9);
  toast.setLeaving(false);
  ticker.advance(65ms);
  EXPECT_NEAR(toast.progress(), 0.5, 1e-9) << "forward again from 0.25, not from 0";
  ticker.advance(1s);
  EXPECT_DOUBLE_EQ(toast.progress(), 1.0);
}

TEST(CardEntrance, OpaqueFromThreeTenthsAndScaledFromSevenTenths) {
  FakeFrameTicker ticker;
  CardEntrance card(&ticker);
  EXPECT_DOUBLE_EQ(card.opacity(), 0.0);
  EXPECT_DOUBLE_EQ(card.scale(), 0.7);
  ticker.advance(150ms);
  EXPECT_DOUBLE_EQ(card.opacity(), 1.0) << "eased progress 0.5 is past 0.3";
  ticker.advance(150ms);
  EXPECT_DOUBLE_EQ(card.scale(), 1.0);
}

TEST(StartupStepProgress, EasesInAndOutOverThreeHundredMilliseconds) {
  FakeFrameTicker ticker;
  StartupStepProgress step(&ticker);
  EXPECT_DOUBLE_EQ(step.value(), 0.0);
  ticker.advance(75ms);
  EXPECT_NEAR(step.value(), curves::easeInOut.transform(0.25), 1e-9);
  EXPECT_LT(step.value(), 0.25) << "slow start";
  ticker.advance(225ms);
  EXPECT_DOUBLE_EQ(step.value(), 1.0);
}

}  // namespace
}  // namespace qirvo::ui
