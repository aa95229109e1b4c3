#include "httplib/vostrel/httpdns/metrics.h"

#include <mutex>

namespace corvel::httpdns {

void Metrics::RecordResolve(bool success, Duration latency, ResolveSource) {
  std::unique_lock lock(mu_);
  ++s_.TotalResolves;
  s_.TotalLatency += latency;
  ++(success ? s_.SuccessResolves : s_.FailedResolves);
  if (latency < s_.MinLatency) s_.MinLatency = latency;
  if (latency > s_.MaxLatency) s_.MaxLatency = latency;
}

void Metrics::RecordError(const Error& error) {
  const auto op = httpdnsErrorOp(error);
  if (!op || (*op != "http_request" && *op != "request_retry_failed")) return;
  std::unique_lock lock(mu_);
  ++s_.NetworkErrors;
}

void Metrics::Reset() {
  std::unique_lock lock(mu_);
  s_ = Snapshot();
}

Metrics::Snapshot Metrics::snapshot() const {
  std::shared_lock lock(mu_);
  return s_;
}

}  // namespace corvel::httpdns
