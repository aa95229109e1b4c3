#include "app/core/vpn/vpn_operation_guard.h"

#include <gtest/gtest.h>

#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

namespace qirvo::core {
namespace {

using state::VpnPhase;
using namespace std::chrono_literals;

TEST(VpnOperationGuardTest, TicketsSupersedeEachOther) {
  VpnOperationGuard g;
  const int start = g.newStartOperation();
  EXPECT_EQ(start, 1);
  EXPECT_EQ(g.pendingStart(), 1);
  const int stop = g.newStopOperation();
  EXPECT_FALSE(g.isCurrent(start));
  EXPECT_EQ(g.pendingStart(), std::nullopt) << "a stop replaces the pending start";
  EXPECT_EQ(g.pendingStop(), stop);
  EXPECT_FALSE(g.cancelPendingStart()) << "nothing to cancel";
  EXPECT_TRUE(g.isCurrent(stop)) << "a refused cancel moves nothing";

  const int next = g.newStartOperation();
  EXPECT_EQ(g.pendingStop(), std::nullopt);
  EXPECT_TRUE(g.cancelPendingStart());
  EXPECT_FALSE(g.isCurrent(next));
  EXPECT_EQ(g.pendingStart(), std::nullopt);

  g.newStopOperation();
  g.newStartOperation();
  const int before = g.sequence();
  g.invalidate();
  EXPECT_EQ(g.sequence(), before + 1);
  EXPECT_EQ(g.pendingStart(), std::nullopt);
  EXPECT_EQ(g.pendingStop(), std::nullopt);
}

TEST(VpnOperationGuardTest, PendingRequestsTakePrecedenceOverThePlatformPhase) {
  enum class Pending { none, start, stop };
  struct Row {
    Pending pending;
    VpnPhase platform;
    std::optional<std::int64_t> platformStart;
    VpnOperationGuard::ResolvedPhase expected;
    bool pendingCleared;
  };
  const std::optional<std::int64_t> present = 100;
  const Row rows[] = {
      {Pending::start, VpnPhase::running, 200, {VpnPhase::running, 200}, true},
      {Pending::start, VpnPhase::stopped, 200, {VpnPhase::starting, 200}, false},
      {Pending::start, VpnPhase::stopped, std::nullopt, {VpnPhase::starting, 100}, false},
      {Pending::start, VpnPhase::stopping, std::nullopt, {VpnPhase::stopping, std::nullopt}, false},
      {Pending::stop, VpnPhase::running, std::nullopt, {VpnPhase::stopping, 100}, false},
      {Pending::stop, VpnPhase::starting, 300, {VpnPhase::stopping, 300}, false},
      {Pending::stop, VpnPhase::stopped, std::nullopt, {VpnPhase::stopped, std::nullopt}, true},
      {Pending::none, VpnPhase::running, 200, {VpnPhase::running, 200}, false},
      {Pending::none, VpnPhase::stopped, std::nullopt, {VpnPhase::stopped, std::nullopt}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "pending " << static_cast<int>(r.pending) << " platform "
                                      << enums::enumText(r.platform));
    VpnOperationGuard g;
    if (r.pending == Pending::start) g.newStartOperation();
    if (r.pending == Pending::stop) g.newStopOperation();
    EXPECT_EQ(g.resolvePhase(present, r.platform, r.platformStart), r.expected);
    const bool stillPending = g.pendingStart() || g.pendingStop();
    EXPECT_EQ(stillPending, r.pending != Pending::none && !r.pendingCleared);
  }
}

TEST(VpnOperationGuardTest, OneBodyAtATimeAndAWaiterLooksAgainWhenWoken) {
  async::FakeTime time;
  VpnOperationGuard g;
  int inside = 0, most = 0;
  std::vector<int> order;
  auto body = [&](int id, std::chrono::milliseconds d) {
    return [&, id, d]() -> QCoro::Task<int> {
      ++inside;
      most = std::max(most, inside);
      order.push_back(id);
      co_await async::sleepFor(time, d);
      --inside;
      co_return id;
    };
  };
  auto a = test::startProbe(g.runExclusive(body(1, 100ms)));
  auto b = test::startProbe(g.runExclusive(body(2, 100ms)));
  auto c = test::startProbe(g.runExclusive(body(3, 100ms)));
  EXPECT_TRUE(g.isRunning());
  time.advance(99ms);
  EXPECT_EQ(order, std::vector<int>{1});
  time.advance(1ms);
  time.advance(300ms);
  EXPECT_EQ(a.value(), 1);
  EXPECT_EQ(b.value(), 2);
  EXPECT_EQ(c.value(), 3);
  EXPECT_EQ(most, 1);
  EXPECT_FALSE(g.isRunning());
}

TEST(VpnOperationGuardTest, AFailingBodyPassesItsErrorAndFreesTheTurn) {
  async::FakeTime time;
  VpnOperationGuard g;
  auto failing = test::startProbe(g.runExclusive([]() -> QCoro::Task<int> {
    throw std::runtime_error("body failed");
    co_return 0;
  }));
  auto next = test::startProbe(g.runExclusive([]() -> QCoro::Task<int> { co_return 7; }));
  time.advance(0ms);
  EXPECT_TRUE(failing.failed<std::runtime_error>());
  EXPECT_EQ(next.value(), 7);
  EXPECT_FALSE(g.isRunning());
}

}  // namespace
}  // namespace qirvo::core
