#pragma once
// Counters of the client's resolves. Nothing in the system reads them; they are
// kept for diagnosis.
#include <cstdint>
#include <limits>
#include <shared_mutex>

#include "httplib/vostrel/httpdns/types.h"

namespace corvel::httpdns {

class MetricsCollector {
 public:
  virtual ~MetricsCollector() = default;
  virtual void RecordResolve(bool success, Duration latency, ResolveSource source) = 0;
  virtual void RecordError(const Error& error) = 0;
  virtual void Reset() = 0;
};

class NoOpMetrics final : public MetricsCollector {
 public:
  void RecordResolve(bool, Duration, ResolveSource) override {}
  void RecordError(const Error&) override {}
  void Reset() override {}
};

class Metrics final : public MetricsCollector {
 public:
  void RecordResolve(bool success, Duration latency, ResolveSource source) override;
  void RecordError(const Error& error) override;
  void Reset() override;

  struct Snapshot {
    int64_t TotalResolves = 0, SuccessResolves = 0, FailedResolves = 0, CacheHits = 0;
    Duration TotalLatency{0}, MinLatency{std::numeric_limits<int64_t>::max()}, MaxLatency{0};
    int64_t APIRequests = 0, APIErrors = 0;
    Duration APIResponseTime{0};
    int64_t NetworkErrors = 0, AuthErrors = 0, ValidationErrors = 0;
  };
  Snapshot snapshot() const;

 private:
  mutable std::shared_mutex mu_;
  Snapshot s_;
};

}  // namespace corvel::httpdns
