#pragma once
// The service addresses of the EMAS HTTPDNS client: the ordered list with its
// failure marks, and the bootstrap requests that fetch it.
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "httplib/common/context.h"
#include "httplib/common/result.h"
#include "httplib/vostrel/httpdns/http_fetcher.h"
#include "httplib/vostrel/httpdns/types.h"

namespace corvel::httpdns::pool {

inline constexpr Duration kFailureCooldown = std::chrono::seconds(300);

class ServiceIPManager {
 public:
  explicit ServiceIPManager(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

  // Replaces the list; forgets the current address and every mark.
  void UpdateServiceIPs(std::vector<std::string> list);
  void MarkIPFailed(const std::string& address);
  // The current address while usable, else the first usable one in list order,
  // else the first of the list.
  Result<std::string> GetAvailableIP();
  std::vector<std::string> GetServiceIPs() const;
  SteadyClock::time_point GetUpdatedAt() const;
  bool IsEmpty() const;
  std::string currentIP() const;

 private:
  std::shared_ptr<const Clock> clock_;
  mutable std::shared_mutex mutex_;
  std::vector<std::string> serviceIPs_;
  std::string currentIP_;
  std::map<std::string, SteadyClock::time_point> failedIPs_;
  SteadyClock::time_point updatedAt_{};
};

class BootstrapManager {
 public:
  BootstrapManager(std::vector<std::string> bootstrapIPs, std::string domain)
      : bootstrapIPs_(std::move(bootstrapIPs)), domain_(std::move(domain)) {}

  // The bootstrap addresses in parallel, then the host name.
  Result<std::vector<std::string>> FetchServiceIPs(const Context& ctx, const std::shared_ptr<HttpFetcher>& client,
                                                   const std::string& accountID, bool useHTTPS) const;

 private:
  Result<std::vector<std::string>> fetchServiceIPsConcurrently(const Context& ctx, const std::shared_ptr<HttpFetcher>& client,
                                                               const std::string& accountID,
                                                               const std::string& scheme) const;
  std::vector<std::string> bootstrapIPs_;
  std::string domain_;
};

Result<std::vector<std::string>> fetchServiceIPsFromURL(const Context& ctx, HttpFetcher& client, const std::string& url);

// The first list, then the second, without empty texts or repeats.
std::vector<std::string> mergeUniqueServiceIPs(const std::vector<std::string>& first,
                                               const std::vector<std::string>& second);

struct ServiceIPProbeResult {
  std::string ip;
  Duration latency{0};
  size_t index = 0;
  Error err;
};

struct PrioritizedState {
  std::vector<std::string> ordered;
  std::vector<std::string> failed;
};
// Successes by latency (ties by position), then failures by position.
PrioritizedState prioritizedServiceIPState(const std::vector<std::string>& list,
                                           std::vector<ServiceIPProbeResult> successes,
                                           std::vector<ServiceIPProbeResult> failures);

// "http://a:1/v2/d?..." -> "a:1".
std::string extractServiceIPFromURL(std::string_view url);

}  // namespace corvel::httpdns::pool
