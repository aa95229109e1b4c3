#pragma once
// The adaptive hedge: asks the child it expects to be best first, and the next one
// as well when the first has not answered within its expected time or failed. It
// learns each child's latency and reliability, explores children it knows too
// little about, and leaves children that keep failing out for a cool-down.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "httplib/vostrel/core/clock.h"
#include "httplib/vostrel/core/resolver.h"

namespace corvel::vostrel::strategy {

struct adaptiveHedgeConfig {
  int MinSamples = 3;
  int Fail = 3;
  int Rise = 2;
  Duration Cooldown = std::chrono::seconds(30);
  Duration ExploreInterval = std::chrono::seconds(30);
  double Alpha = 0.2;
  double Beta = 0.25;
  double ThresholdK = 2.0;
  Duration MinThreshold = std::chrono::milliseconds(20);
  Duration MaxThreshold = std::chrono::milliseconds(1500);
  Duration BasePenalty = std::chrono::milliseconds(50);
};

enum class adaptiveResolverHealthState : uint8_t { healthy = 0, coolingDown = 1, probation = 2 };

struct adaptiveResolverState {
  int64_t samples = 0;
  int64_t successes = 0;
  int64_t failures = 0;
  Duration ewma{};
  Duration jitter{};
  Duration lastLatency{};
  std::optional<SteadyClock::time_point> lastObservedAt;
  int failCount = 0;
  int riseCount = 0;
  SteadyClock::time_point cooldownUntil{};
  adaptiveResolverHealthState state = adaptiveResolverHealthState::healthy;
};

struct adaptiveResolverPlan {
  ResolverPtr resolver;
  Duration threshold{};
  Duration score{};
};

// The cause given to the queries that lost.
const Error& adaptiveHedgeWinnerError();

class AdaptiveHedge final : public Strategy {
 public:
  // Zero or below: the default.
  int MinSamples = 0;
  int Fail = 0;
  int Rise = 0;
  Duration Cooldown{};
  Duration ExploreInterval{};
  double Alpha = 0;
  double Beta = 0;
  double ThresholdK = 0;
  Duration MinThreshold{};
  Duration MaxThreshold{};
  Duration BasePenalty{};

  explicit AdaptiveHedge(std::shared_ptr<Clock> clock = systemClock());

  std::string_view StrategyName() const override { return "adaptive_hedge"; }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type,
                              const std::vector<ResolverPtr>& children, Logger& logger) override;

  adaptiveHedgeConfig normalizedConfig() const;
  std::pair<std::vector<adaptiveResolverPlan>, std::vector<adaptiveResolverPlan>> prepareSets(
      const std::vector<ResolverPtr>& children, SteadyClock::time_point now, const adaptiveHedgeConfig& config);
  void observe(const ResolverPtr& child, Duration latency, const Error& error, const adaptiveHedgeConfig& config);
  // A copy of a child's learned state (a fresh one when it was never seen).
  adaptiveResolverState stateOf(const ResolverPtr& child) const;

  static Duration thresholdOf(const adaptiveResolverState& state, const adaptiveHedgeConfig& config);
  static Duration failurePenalty(const adaptiveResolverState& state, Duration threshold,
                                 const adaptiveHedgeConfig& config);
  static bool needsExplore(const adaptiveResolverState& state, SteadyClock::time_point now,
                           const adaptiveHedgeConfig& config);
  static Duration costBiasOf(const ResolverPtr& child);

 private:
  // Shared with the queries in flight, which report into it after the caller left.
  struct Learned;
  std::shared_ptr<Learned> learned_;
};

}  // namespace corvel::vostrel::strategy
