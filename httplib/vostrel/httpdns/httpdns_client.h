#pragma once
// The HTTP side of the EMAS HTTPDNS client: the service address list with its
// first fetch, refreshes, probes and failover, and the resolve requests with retries.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "httplib/vostrel/httpdns/http_fetcher.h"
#include "httplib/vostrel/httpdns/request_builder.h"
#include "httplib/vostrel/httpdns/service_ip_pool.h"
#include "httplib/vostrel/httpdns/types.h"

namespace corvel::httpdns {

inline constexpr Duration kServiceIPMaxAge = std::chrono::hours(8);
inline constexpr Duration kServiceIPRefreshPeriod = std::chrono::hours(8);

class HTTPDNSClient : public std::enable_shared_from_this<HTTPDNSClient> {
 public:
  // `config` is validated.
  explicit HTTPDNSClient(std::shared_ptr<const Config> config);

  Error FetchServiceIPs(const Context& ctx);
  Result<std::string> GetAvailableServiceIP();
  bool ShouldUpdateServiceIPs() const;
  Error UpdateServiceIPsIfNeeded(const Context& ctx);
  void MarkIPFailed(const std::string& address) { serviceIPManager_.MarkIPFailed(address); }

  Result<HttpResponse> DoRequest(const Context& ctx, const std::string& url);
  Result<HttpResponse> DoRequestWithRetry(const Context& ctx, const std::function<Result<std::string>()>& urlStep);

  bool beginInitialization();
  void finishInitialization(Error err);
  struct WaitOutcome {
    bool waited = false;
    Error err;
  };
  WaitOutcome waitForInitialization(const Context& ctx);
  void initializeServiceIPs();

  void setAuthManager(std::shared_ptr<const AuthManager> auth) { authManager_ = std::move(auth); }
  const std::shared_ptr<const AuthManager>& authManager() const { return authManager_; }
  pool::ServiceIPManager& serviceIPManager() { return serviceIPManager_; }

  // Probes: the first healthy candidate, and the background re-ordering.
  std::optional<std::string> raceHealthyServiceIP(const Context& ctx, const std::vector<std::string>& candidates);
  void refreshServiceIPOrdering(const std::vector<std::string>& candidates);
  Result<Duration> probeServiceIP(const Context& ctx, const std::string& address);

 private:
  using ProbeQueue = std::vector<pool::ServiceIPProbeResult>;
  struct ProbeBatch;
  std::shared_ptr<ProbeBatch> startServiceIPProbes(const Context& ctx, const std::vector<std::string>& list);

  std::shared_ptr<const Config> configHolder_;
  const Config& config_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<HttpFetcher> client_;
  std::shared_ptr<HttpFetcher> healthClient_;
  std::shared_ptr<const AuthManager> authManager_;
  pool::ServiceIPManager serviceIPManager_;
  pool::BootstrapManager bootstrapManager_;

  std::mutex initMu_;
  bool initializing_ = false;
  std::shared_ptr<Context> initDone_;  // cancelled when the first fetch ends
  Error initErr_;
};

}  // namespace corvel::httpdns
