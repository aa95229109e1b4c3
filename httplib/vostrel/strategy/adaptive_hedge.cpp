#include "httplib/vostrel/strategy/adaptive_hedge.h"

#include <algorithm>

#include "httplib/vostrel/core/background.h"
#include "httplib/vostrel/core/mailbox.h"
#include "httplib/vostrel/strategy/strategy_common.h"

namespace corvel::vostrel::strategy {
namespace {

struct adaptiveResolveResult {
  ResolverPtr resolver;
  Records records;
  Error err;
  Duration latency{};
};

Duration blendDuration(Duration sample, Duration old, double weight) {
  if (weight <= 0) return old;
  if (weight >= 1) return sample;
  return Duration(static_cast<int64_t>(static_cast<double>(sample.count()) * weight +
                                       static_cast<double>(old.count()) * (1 - weight)));
}

Duration absoluteDuration(Duration d) { return d < Duration::zero() ? -d : d; }

}  // namespace

struct AdaptiveHedge::Learned {
  std::shared_ptr<Clock> clock;
  std::mutex mu;
  // By identity: the very object in the node's child list (a cost-bias wrapper is a
  // child of its own). Entries are never removed; holding the child keeps its
  // address from being reused.
  std::map<const Resolver*, std::pair<ResolverPtr, adaptiveResolverState>> states;

  adaptiveResolverState& getState(const ResolverPtr& child) {
    auto it = states.find(child.get());
    if (it == states.end()) it = states.emplace(child.get(), std::make_pair(child, adaptiveResolverState{})).first;
    return it->second.second;
  }

  void observe(const ResolverPtr& child, Duration latency, const Error& error, const adaptiveHedgeConfig& c) {
    std::lock_guard lock(mu);
    auto& s = getState(child);
    const auto now = clock->now();
    ++s.samples;
    s.lastObservedAt = now;
    if (error) {
      ++s.failures;
      s.riseCount = 0;
      ++s.failCount;
      if (s.failCount >= c.Fail) {
        s.state = adaptiveResolverHealthState::coolingDown;
        s.cooldownUntil = now + c.Cooldown;
      }
      return;
    }
    ++s.successes;
    s.lastLatency = latency;
    if (s.ewma <= Duration::zero()) {
      s.ewma = latency;
      s.jitter = Duration::zero();
    } else {
      const Duration old = s.ewma;
      s.ewma = blendDuration(latency, old, c.Alpha);
      s.jitter = blendDuration(absoluteDuration(latency - old), s.jitter, c.Beta);
    }
    s.failCount = 0;
    if (s.state == adaptiveResolverHealthState::probation) {
      if (++s.riseCount >= c.Rise) {
        s.state = adaptiveResolverHealthState::healthy;
        s.riseCount = 0;
      }
    } else {
      s.state = adaptiveResolverHealthState::healthy;
      s.riseCount = 0;
    }
  }
};

AdaptiveHedge::AdaptiveHedge(std::shared_ptr<Clock> clock) : learned_(std::make_shared<Learned>()) {
  learned_->clock = clock ? std::move(clock) : systemClock();
}

const Error& adaptiveHedgeWinnerError() {
  static const Error& e = *new Error(Error::make("adaptive hedge already has a winner"));  // never destroyed
  return e;
}

adaptiveHedgeConfig AdaptiveHedge::normalizedConfig() const {
  adaptiveHedgeConfig c;
  if (MinSamples > 0) c.MinSamples = MinSamples;
  if (Fail > 0) c.Fail = Fail;
  if (Rise > 0) c.Rise = Rise;
  if (Cooldown > Duration::zero()) c.Cooldown = Cooldown;
  if (ExploreInterval > Duration::zero()) c.ExploreInterval = ExploreInterval;
  if (Alpha > 0) c.Alpha = Alpha;
  if (Beta > 0) c.Beta = Beta;
  if (ThresholdK > 0) c.ThresholdK = ThresholdK;
  if (MinThreshold > Duration::zero()) c.MinThreshold = MinThreshold;
  if (MaxThreshold > Duration::zero()) c.MaxThreshold = MaxThreshold;
  if (BasePenalty > Duration::zero()) c.BasePenalty = BasePenalty;
  if (c.MaxThreshold < c.MinThreshold) c.MaxThreshold = c.MinThreshold;
  return c;
}

Duration AdaptiveHedge::thresholdOf(const adaptiveResolverState& s, const adaptiveHedgeConfig& c) {
  if (s.ewma <= Duration::zero()) return c.MaxThreshold;
  double t = static_cast<double>(s.ewma.count()) + c.ThresholdK * static_cast<double>(s.jitter.count());
  t = std::max(t, static_cast<double>(c.MinThreshold.count()));
  t = std::min(t, static_cast<double>(c.MaxThreshold.count()));
  return Duration(static_cast<int64_t>(t));
}

Duration AdaptiveHedge::failurePenalty(const adaptiveResolverState& s, Duration threshold,
                                       const adaptiveHedgeConfig& c) {
  if (s.failCount <= 0) return Duration::zero();
  return s.failCount * std::max(c.BasePenalty, threshold / 2);
}

bool AdaptiveHedge::needsExplore(const adaptiveResolverState& s, SteadyClock::time_point now,
                                 const adaptiveHedgeConfig& c) {
  if (c.ExploreInterval <= Duration::zero() || !s.lastObservedAt) return false;
  return now - *s.lastObservedAt >= c.ExploreInterval;
}

Duration AdaptiveHedge::costBiasOf(const ResolverPtr& child) {
  if (const auto* b = dynamic_cast<const costBiasedResolver*>(child.get())) return b->costBias();
  return Duration::zero();
}

adaptiveResolverState AdaptiveHedge::stateOf(const ResolverPtr& child) const {
  std::lock_guard lock(learned_->mu);
  auto it = learned_->states.find(child.get());
  return it == learned_->states.end() ? adaptiveResolverState{} : it->second.second;
}

void AdaptiveHedge::observe(const ResolverPtr& child, Duration latency, const Error& error,
                            const adaptiveHedgeConfig& config) {
  learned_->observe(child, latency, error, config);
}

std::pair<std::vector<adaptiveResolverPlan>, std::vector<adaptiveResolverPlan>> AdaptiveHedge::prepareSets(
    const std::vector<ResolverPtr>& children, SteadyClock::time_point now, const adaptiveHedgeConfig& c) {
  std::vector<adaptiveResolverPlan> ranked, explore;
  std::lock_guard lock(learned_->mu);
  for (const auto& child : children) {
    auto& s = learned_->getState(child);
    if (s.state == adaptiveResolverHealthState::coolingDown && s.cooldownUntil < now) {
      s.state = adaptiveResolverHealthState::probation;
      s.riseCount = 0;
    }
    if (s.state == adaptiveResolverHealthState::coolingDown) continue;
    if (s.samples < c.MinSamples || s.state == adaptiveResolverHealthState::probation || needsExplore(s, now, c)) {
      explore.push_back({child, Duration::zero(), Duration::zero()});
      continue;
    }
    const Duration threshold = thresholdOf(s, c);
    ranked.push_back({child, threshold, costBiasOf(child) + threshold + failurePenalty(s, threshold, c)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.threshold < b.threshold;
  });
  return {std::move(ranked), std::move(explore)};
}

Result<Records> AdaptiveHedge::ResolveType(const Context& ctx, const std::string& host, RecordType type,
                                           const std::vector<ResolverPtr>& children, Logger& logger) {
  const adaptiveHedgeConfig config = normalizedConfig();
  // Plain names rather than a structured binding: the lambdas below capture them.
  auto sets = prepareSets(children, learned_->clock->now(), config);
  auto& ranked = sets.first;
  auto& explore = sets.second;
  if (ranked.empty() && explore.empty()) {
    if (children.empty()) return Error::make("adaptive hedge has no available resolvers");
    // Every child is cooling down: ask them all rather than nobody.
    for (const auto& child : children) explore.push_back({child, Duration::zero(), Duration::zero()});
  }

  auto queue = std::make_shared<Mailbox<adaptiveResolveResult>>();
  auto hedge = std::make_shared<DetachedContext>(detachFromCallerTimeout(ctx));
  const Context hedgeCtx = hedge->context();
  const auto learned = learned_;
  size_t launched = 0, received = 0, next = 0;
  ResolverPtr lastLaunched;
  std::optional<SteadyClock::time_point> hedgeDeadline;

  auto launchRanked = [&](const adaptiveResolverPlan& plan) {
    ++launched;
    spawnBackground([learned, child = plan.resolver, hedge, hedgeCtx, queue, host, type, config] {
      const auto start = SteadyClock::now();
      auto answer = child->ResolveType(hedgeCtx, host, type);
      const Duration latency = SteadyClock::now() - start;
      if (!answer && hedgeCtx.done()) {
        // Lost to a winner, or the caller cancelled: says nothing about the child.
        if (hedgeCtx.cause().is(adaptiveHedgeWinnerError()))
          queue->put({child, {}, adaptiveHedgeWinnerError(), Duration::zero()});
        else
          queue->put({child, {}, answer.error(), latency});
        return;
      }
      learned->observe(child, latency, answer ? Error() : answer.error(), config);
      adaptiveResolveResult r{child, {}, answer ? Error() : answer.error(), latency};
      if (answer) r.records = std::move(*answer);
      queue->put(std::move(r));
    });
  };
  // Explorations run on their own context, so a winner does not stop them and
  // their figures are still learned.
  auto launchExplore = [&](const adaptiveResolverPlan& plan) {
    ++launched;
    auto own = std::make_shared<DetachedContext>(detachFromCallerTimeout(ctx));
    spawnBackground([learned, child = plan.resolver, own, queue, host, type, config] {
      const Context exploreCtx = own->context();
      const auto start = SteadyClock::now();
      auto answer = child->ResolveType(exploreCtx, host, type);
      const Duration latency = SteadyClock::now() - start;
      const bool callerCancelled = exploreCtx.done();
      own->cancel();
      if (answer || !callerCancelled) learned->observe(child, latency, answer ? Error() : answer.error(), config);
      adaptiveResolveResult r{child, {}, answer ? Error() : answer.error(), latency};
      if (answer) r.records = std::move(*answer);
      queue->put(std::move(r));
    });
  };
  auto launchNext = [&] {
    if (next < ranked.size()) {
      const adaptiveResolverPlan plan = ranked[next++];
      lastLaunched = plan.resolver;
      hedgeDeadline = next < ranked.size() ? std::optional(SteadyClock::now() + plan.threshold) : std::nullopt;
      launchRanked(plan);
    } else {
      hedgeDeadline.reset();
    }
  };

  for (const auto& plan : explore) launchExplore(plan);
  launchNext();

  std::vector<Error> failures;
  while (!(received == launched && next >= ranked.size())) {
    const bool timerArmed = hedgeDeadline && next < ranked.size();
    adaptiveResolveResult r;
    const auto wake = queue->wait(timerArmed ? hedgeDeadline : std::nullopt, &ctx, r);
    if (wake == Mailbox<adaptiveResolveResult>::Wake::ContextDone) {
      const Error reason = ctx.err();
      if (!reason.is(deadlineExceededError())) hedge->cancel(ctx.cause());
      // After an expiry the queries in flight run on to their own time-outs and are
      // still learned from; the hedge context is left to them.
      return reason;
    }
    if (wake == Mailbox<adaptiveResolveResult>::Wake::Timer) {
      if (timerArmed) launchNext();
      continue;
    }
    ++received;
    if (r.err && r.err.is(adaptiveHedgeWinnerError())) continue;
    if (r.err) {
      failures.push_back(errorf("%s failed: %w", r.resolver->Name(), r.err));
      if (r.resolver == lastLaunched) launchNext();
      continue;
    }
    logger.Debug("resolver succeeded", {{"resolver", r.resolver->Name()}, {"latency", r.latency},
                                        {"type", std::string(recordTypeText(type))}});
    hedge->cancel(adaptiveHedgeWinnerError());
    return std::move(r.records);
  }
  hedge->cancel();
  Error joined = Error::join(std::move(failures));
  if (!joined) return Error::make("adaptive hedge has no available resolvers");
  return joined;
}

}  // namespace corvel::vostrel::strategy
