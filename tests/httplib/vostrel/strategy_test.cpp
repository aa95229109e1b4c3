#include <gtest/gtest.h>

#include "httplib/vostrel/strategy/adaptive_hedge.h"
#include "httplib/vostrel/strategy/strategies.h"
#include "httplib/vostrel/strategy/strategy_common.h"
#include "tests/httplib/vostrel/fakes.h"

namespace corvel::vostrel::strategy {
namespace {

using namespace std::chrono_literals;
using test::aRecords;
using test::fake;

TEST(RecordText, FormsAndUnknownTypes) {
  EXPECT_EQ((Record{kTypeA, "192.0.2.10", 300}).String(), "A: 192.0.2.10 (TTL: 300)");
  EXPECT_EQ((Record{kTypeAAAA, "2001:db8::1", 60}).String(), "AAAA: 2001:db8::1 (TTL: 60)");
  EXPECT_EQ((Record{65280, "x", 1}).String(), ": x (TTL: 1)");
  EXPECT_EQ(recordTypeText(kTypeHTTPS), "HTTPS");
}

TEST(RecordsEqual, CountsDuplicatesIgnoresOrderAndType) {
  const Record x{kTypeA, "x", 1}, y{kTypeA, "y", 1};
  EXPECT_FALSE(recordsEqual({x, x, y}, {x, y, y}, false));
  EXPECT_TRUE(recordsEqual({x, y}, {y, x}, false));
  EXPECT_TRUE(recordsEqual({x}, {Record{kTypeCNAME, "x", 1}}, false));
  EXPECT_FALSE(recordsEqual({x}, {Record{kTypeA, "x", 2}}, false));
  EXPECT_TRUE(recordsEqual({x}, {Record{kTypeA, "x", 2}}, true));
  EXPECT_FALSE(recordsEqual({x}, {x, x}, true));
}

TEST(Race, FirstSuccessWinsAndLosersAreCancelled) {
  test::RecordingLogger log;
  auto ok = fake("ok", 10ms, aRecords({{"192.0.2.1", 60}}));
  auto bad = fake("bad", 1ms, Error::make("boom"));
  auto slow = fake("slow", 5s, aRecords({{"192.0.2.9", 60}}));
  Race race;
  const auto start = SteadyClock::now();
  auto r = race.ResolveType(Context::background(), "h", kTypeA, {ok, bad, slow}, log);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)[0].Value, "192.0.2.1");
  EXPECT_LT(SteadyClock::now() - start, 1s);
  EXPECT_EQ(log.count("resolver won race"), 1);
  EXPECT_EQ(log.field("resolver won race", "resolver"), "ok");
  ASSERT_TRUE(slow->waitFinished(1));
  EXPECT_EQ(slow->cancelled.load(), 1);
}

TEST(Race, AllFailReturnsLastArrivedAndNoChildrenIsEmpty) {
  NopLogger log;
  Race race;
  auto r = race.ResolveType(Context::background(), "h", kTypeA,
                            {fake("slow", 30ms, Error::make("slow failed")), fake("fast", 1ms, Error::make("fast failed"))},
                            log);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "slow failed");
  auto none = race.ResolveType(Context::background(), "h", kTypeA, {}, log);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Fallback, WalksInOrderAndReturnsLastError) {
  test::RecordingLogger log;
  auto a = fake("a", 0ms, Error::make("a down"));
  auto b = fake("b", 0ms, aRecords({{"192.0.2.2", 60}}));
  auto c = fake("c", 0ms, aRecords({{"192.0.2.3", 60}}));
  Fallback fb;
  auto r = fb.ResolveType(Context::background(), "h", kTypeA, {a, b, c}, log);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].Value, "192.0.2.2");
  EXPECT_EQ(c->calls.load(), 0);
  EXPECT_EQ(log.field("resolver failed, trying next", "error"), "a down");
  EXPECT_EQ(log.field("resolver succeeded", "resolver"), "b");
  auto all = fb.ResolveType(Context::background(), "h", kTypeA,
                            {fake("x", 0ms, Error::make("x down")), fake("y", 0ms, Error::make("y down"))}, log);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().text(), "y down");
}

TEST(Consensus, RequiredAgreementsAndTTLs) {
  NopLogger log;
  auto a = fake("a", 0ms, aRecords({{"1.1.1.1", 60}}));
  auto b = fake("b", 0ms, aRecords({{"1.1.1.1", 30}}));
  auto c = fake("c", 0ms, aRecords({{"2.2.2.2", 60}}));
  Consensus strict;
  auto r = strict.ResolveType(Context::background(), "h", kTypeA, {a, b, c}, log);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "consensus not reached: required 2 agreements");
  Consensus loose;
  loose.IgnoreTTL = true;
  r = loose.ResolveType(Context::background(), "h", kTypeA, {a, b, c}, log);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].TTL, 60u);  // the first child's answer
  EXPECT_EQ(c->calls.load(), 2);  // every child is asked, agreement or not
  // Four children need three; a failure does not count.
  auto d = fake("d", 0ms, Error::make("down"));
  r = loose.ResolveType(Context::background(), "h", kTypeA, {a, b, c, d}, log);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "consensus not reached: required 3 agreements");
}

TEST(Compare, ReportsDiscrepancyOnceAndFailsWhenAllFail) {
  test::RecordingLogger log;
  int reports = 0;
  Compare cmp;
  cmp.OnDiscrepancy = [&](const std::string& host, RecordType type, const std::map<std::string, Records>& answers) {
    ++reports;
    EXPECT_EQ(host, "h");
    EXPECT_EQ(type, kTypeA);
    EXPECT_EQ(answers.size(), 3u);
  };
  auto r = cmp.ResolveType(Context::background(), "h", kTypeA,
                           {fake("a", 0ms, aRecords({{"1.1.1.1", 60}})), fake("b", 0ms, aRecords({{"1.1.1.1", 60}})),
                            fake("c", 0ms, aRecords({{"2.2.2.2", 60}}))},
                           log);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1u);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(log.count("discrepancy detected in record type query"), 1);
  // Every child failed: an error (the last child's), never an empty success.
  auto all = cmp.ResolveType(Context::background(), "h", kTypeA,
                             {fake("x", 0ms, Error::make("x down")), fake("y", 0ms, Error::make("y down"))}, log);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().text(), "y down");
}

TEST(DetachFromCallerTimeout, OutlivesDeadlineFollowsCancellation) {
  const Context expiring = Context::withTimeout(Context::background(), 5ms);
  auto d = detachFromCallerTimeout(expiring);
  ASSERT_TRUE(expiring.waitFor(5s));
  EXPECT_FALSE(d.context().done());

  const Context parent = Context::withCancel(Context::background());
  auto d2 = detachFromCallerTimeout(parent);
  const Error cause = Error::make("owner went away");
  parent.cancel(cause);
  EXPECT_TRUE(d2.context().done());
  EXPECT_TRUE(d2.context().cause().is(cause));
}

TEST(CostBias, WrapsOnlyPositiveBias) {
  auto a = fake("a", 0ms, aRecords({{"1.1.1.1", 1}}));
  EXPECT_EQ(WithCostBias(a, 0ms), a);
  auto w = WithCostBias(a, 30ms);
  EXPECT_NE(w, a);
  EXPECT_EQ(w->Name(), "a");
  EXPECT_EQ(AdaptiveHedge::costBiasOf(w), 30ms);
  EXPECT_EQ(WithCostBias(nullptr, 5ms), nullptr);
}

// Adaptive hedge

adaptiveResolverState withAverages(Duration ewma, Duration jitter, int failCount = 0) {
  adaptiveResolverState s;
  s.ewma = ewma;
  s.jitter = jitter;
  s.failCount = failCount;
  return s;
}

TEST(AdaptiveHedge, ThresholdAndPenaltyTable) {
  const adaptiveHedgeConfig c = AdaptiveHedge().normalizedConfig();
  struct Case {
    Duration ewma, jitter, want;
  } cases[] = {
      {100ms, 10ms, 120ms},  // ewma + 2 × jitter
      {5ms, 1ms, 20ms},      // raised to the minimum
      {2s, 0ms, 1500ms},     // lowered to the maximum
      {0ms, 0ms, 1500ms},    // no success yet
  };
  for (const auto& k : cases)
    EXPECT_EQ(AdaptiveHedge::thresholdOf(withAverages(k.ewma, k.jitter), c), k.want) << k.ewma.count();
  EXPECT_EQ(AdaptiveHedge::failurePenalty(withAverages(100ms, 10ms, 1), 120ms, c), 60ms);
  EXPECT_EQ(AdaptiveHedge::failurePenalty(withAverages(10ms, 0ms, 2), 20ms, c), 100ms);  // 2 × base penalty
  EXPECT_EQ(AdaptiveHedge::failurePenalty(withAverages(10ms, 0ms, 0), 20ms, c), 0ms);

  AdaptiveHedge narrow;
  narrow.MaxThreshold = 10ms;
  narrow.MinThreshold = 20ms;
  const auto nc = narrow.normalizedConfig();
  EXPECT_EQ(nc.MaxThreshold, 20ms);
  EXPECT_EQ(AdaptiveHedge::thresholdOf(withAverages(1ms, 0ms), nc), 20ms);
  EXPECT_EQ(AdaptiveHedge::thresholdOf(withAverages(500ms, 0ms), nc), 20ms);
}

TEST(AdaptiveHedge, ScoresRankChildrenWithCostBias) {
  auto clock = std::make_shared<test::FakeClock>();
  AdaptiveHedge h(clock);
  const auto c = h.normalizedConfig();
  auto a = fake("a", 0ms, aRecords({{"1.1.1.1", 1}}));
  auto b = WithCostBias(fake("b", 0ms, aRecords({{"1.1.1.1", 1}})), 30ms);
  for (int i = 0; i < 3; ++i) h.observe(a, 100ms, Error(), c);
  for (int i = 0; i < 3; ++i) h.observe(b, 100ms, Error(), c);
  h.observe(a, 0ms, Error::make("x"), c);  // one recent failure
  auto [ranked, explore] = h.prepareSets({a, b}, clock->now(), c);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_TRUE(explore.empty());
  EXPECT_EQ(ranked[0].resolver, b);
  EXPECT_EQ(ranked[0].score, 130ms);  // 30 bias + 100 threshold
  EXPECT_EQ(ranked[1].resolver, a);
  EXPECT_EQ(ranked[1].score, 150ms);  // 100 + max(50, 50)
}

TEST(AdaptiveHedge, AveragesFollowAlphaAndBeta) {
  AdaptiveHedge h(std::make_shared<test::FakeClock>());
  const auto c = h.normalizedConfig();
  auto a = fake("a", 0ms, aRecords({{"1.1.1.1", 1}}));
  h.observe(a, 100ms, Error(), c);
  EXPECT_EQ(h.stateOf(a).ewma, 100ms);
  EXPECT_EQ(h.stateOf(a).jitter, 0ms);
  h.observe(a, 200ms, Error(), c);
  EXPECT_EQ(h.stateOf(a).ewma, 120ms);
  EXPECT_EQ(h.stateOf(a).jitter, 25ms);
  h.observe(a, 0ms, Error::make("down"), c);
  EXPECT_EQ(h.stateOf(a).ewma, 120ms);  // failures leave the averages alone
  EXPECT_EQ(h.stateOf(a).failures, 1);
}

TEST(AdaptiveHedge, CooldownProbationAndRecovery) {
  auto clock = std::make_shared<test::FakeClock>();
  AdaptiveHedge h(clock);
  const auto c = h.normalizedConfig();
  auto a = fake("a", 0ms, aRecords({{"1.1.1.1", 1}}));
  auto b = fake("b", 0ms, aRecords({{"1.1.1.1", 1}}));
  for (int i = 0; i < 3; ++i) h.observe(b, 10ms, Error(), c);
  for (int i = 0; i < 3; ++i) h.observe(a, 0ms, Error::make("down"), c);
  EXPECT_EQ(h.stateOf(a).state, adaptiveResolverHealthState::coolingDown);
  auto sets = h.prepareSets({a, b}, clock->now(), c);
  EXPECT_EQ(sets.first.size(), 1u);  // only b
  EXPECT_TRUE(sets.second.empty());
  clock->advance(29s);
  EXPECT_TRUE(h.prepareSets({a, b}, clock->now(), c).second.empty());
  clock->advance(2s);
  sets = h.prepareSets({a, b}, clock->now(), c);
  // Back on probation: explored (b too, unheard of for the explore interval).
  ASSERT_EQ(sets.second.size(), 2u);
  EXPECT_EQ(sets.second[0].resolver, a);
  EXPECT_EQ(h.stateOf(a).state, adaptiveResolverHealthState::probation);

  // One failure on probation sends it back for a new cool-down...
  h.observe(a, 0ms, Error::make("down"), c);
  EXPECT_EQ(h.stateOf(a).state, adaptiveResolverHealthState::coolingDown);
  EXPECT_EQ(h.stateOf(a).cooldownUntil, clock->now() + 30s);
  // ...two successes after the next one make it healthy.
  clock->advance(31s);
  h.prepareSets({a, b}, clock->now(), c);
  h.observe(a, 10ms, Error(), c);
  EXPECT_EQ(h.stateOf(a).state, adaptiveResolverHealthState::probation);
  h.observe(a, 10ms, Error(), c);
  EXPECT_EQ(h.stateOf(a).state, adaptiveResolverHealthState::healthy);
  // A child not heard from for the explore interval is explored again.
  clock->advance(30s);
  EXPECT_EQ(h.prepareSets({a, b}, clock->now(), c).second.size(), 2u);
}

TEST(AdaptiveHedge, FirstQueryExploresEveryChildAndLearnsFromAll) {
  AdaptiveHedge h(std::make_shared<test::FakeClock>());
  NopLogger log;
  auto fast = fake("fast", 1ms, aRecords({{"192.0.2.1", 60}}));
  auto slow = fake("slow", 40ms, aRecords({{"192.0.2.2", 60}}));
  auto r = h.ResolveType(Context::background(), "h", kTypeA, {fast, slow}, log);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].Value, "192.0.2.1");
  ASSERT_TRUE(slow->waitFinished(1));
  ASSERT_TRUE(test::waitReleased(slow, 2));  // this test and the learned state
  EXPECT_EQ(slow->cancelled.load(), 0);  // an exploration is not stopped by the winner
  EXPECT_EQ(h.stateOf(slow).samples, 1);
  EXPECT_EQ(h.stateOf(fast).samples, 1);
}

TEST(AdaptiveHedge, HedgesAfterThresholdAndCancelsTheLoser) {
  AdaptiveHedge h(std::make_shared<test::FakeClock>());
  NopLogger log;
  const auto c = h.normalizedConfig();
  auto b = fake("b", 2s, aRecords({{"192.0.2.2", 60}}));
  // a answers once b runs beside it (or, without a hedge, after a while): the
  // answer comes while b is still out, however slowly the threads get going.
  auto a = std::make_shared<test::FakeResolver>("a", [&b] {
    b->waitStarted(1);
    return test::Step{0ms, aRecords({{"192.0.2.1", 60}})};
  });
  for (int i = 0; i < 3; ++i) h.observe(a, 50ms, Error(), c);
  for (int i = 0; i < 3; ++i) h.observe(b, 100ms, Error(), c);
  const long bHolders = b.use_count();
  const auto start = SteadyClock::now();
  auto r = h.ResolveType(Context::background(), "h", kTypeA, {a, b}, log);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].Value, "192.0.2.1");
  ASSERT_EQ(b->calls.load(), 1) << "no hedge while a was out";
  ASSERT_TRUE(b->waitFinished(1));
  EXPECT_GE(b->starts().at(0) - start, 45ms) << "hedged before a's 50 ms threshold";
  EXPECT_TRUE(b->lastCause().is(adaptiveHedgeWinnerError()));
  ASSERT_TRUE(test::waitReleased(b, bHolders));
  EXPECT_EQ(h.stateOf(b).samples, 3);  // the loser is not observed
  EXPECT_EQ(h.stateOf(a).samples, 4);
}

TEST(AdaptiveHedge, FailureOfTheLastLaunchedHedgesAtOnce) {
  AdaptiveHedge h(std::make_shared<test::FakeClock>());
  NopLogger log;
  const auto c = h.normalizedConfig();
  auto a = fake("a", 2ms, Error::make("a down"));
  auto b = fake("b", 1ms, aRecords({{"192.0.2.2", 60}}));
  for (int i = 0; i < 3; ++i) h.observe(a, 200ms, Error(), c);
  for (int i = 0; i < 3; ++i) h.observe(b, 300ms, Error(), c);
  const auto start = SteadyClock::now();
  auto r = h.ResolveType(Context::background(), "h", kTypeA, {a, b}, log);
  ASSERT_TRUE(r);
  EXPECT_LT(SteadyClock::now() - start, 150ms);  // long before a's 200 ms threshold

  auto x = fake("x", 1ms, Error::make("x down"));
  auto y = fake("y", 1ms, Error::make("y down"));
  for (int i = 0; i < 3; ++i) h.observe(x, 10ms, Error(), c);
  for (int i = 0; i < 3; ++i) h.observe(y, 20ms, Error(), c);
  auto all = h.ResolveType(Context::background(), "h", kTypeA, {x, y}, log);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().text(), "x failed: x down\ny failed: y down");
}

TEST(AdaptiveHedge, CallerDeadlineReturnsAndChildrenAreStillLearned) {
  AdaptiveHedge h(std::make_shared<test::FakeClock>());
  NopLogger log;
  auto a = fake("a", 150ms, aRecords({{"192.0.2.1", 60}}));
  auto b = fake("b", 150ms, aRecords({{"192.0.2.2", 60}}));
  const auto start = SteadyClock::now();
  auto r = h.ResolveType(Context::withTimeout(Context::background(), 40ms), "h", kTypeA, {a, b}, log);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(deadlineExceededError()));
  EXPECT_LT(SteadyClock::now() - start, 120ms);
  ASSERT_TRUE(a->waitFinished(1));
  ASSERT_TRUE(b->waitFinished(1));
  ASSERT_TRUE(test::waitReleased(a, 2));  // this test and the learned state
  ASSERT_TRUE(test::waitReleased(b, 2));
  EXPECT_EQ(a->cancelled.load(), 0);
  EXPECT_EQ(h.stateOf(a).successes, 1);
  EXPECT_EQ(h.stateOf(b).successes, 1);
}

TEST(AdaptiveHedge, CallerCancellationIsNotLearned) {
  AdaptiveHedge h(std::make_shared<test::FakeClock>());
  NopLogger log;
  auto a = fake("a", 2s, aRecords({{"192.0.2.1", 60}}));
  const Context ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    a->waitStarted(1);  // the query is out
    ctx.cancel(Error::make("user left"));
  });
  auto r = h.ResolveType(ctx, "h", kTypeA, {a}, log);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(canceledError()));
  ASSERT_TRUE(a->waitFinished(1));
  ASSERT_TRUE(test::waitReleased(a, 2));  // this test and the learned state
  EXPECT_EQ(h.stateOf(a).samples, 0);
  EXPECT_EQ(h.ResolveType(Context::background(), "h", kTypeA, {}, log).error().text(),
            "adaptive hedge has no available resolvers");
}

}  // namespace
}  // namespace corvel::vostrel::strategy
