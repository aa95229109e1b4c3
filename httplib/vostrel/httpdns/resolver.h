#pragma once
// The resolve path of the EMAS HTTPDNS client: cache, service address, signed
// request with retries, answer decoding.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "httplib/vostrel/httpdns/cache_manager.h"
#include "httplib/vostrel/httpdns/httpdns_client.h"
#include "httplib/vostrel/httpdns/metrics.h"
#include "httplib/vostrel/httpdns/request_builder.h"

namespace corvel::httpdns {

struct AddressSet {
  std::vector<std::string> ips;
  int64_t ttl = 0;
  std::string noIPCode;
};
struct PayloadAnswer {
  std::string dn;
  std::optional<AddressSet> v4, v6;
};
struct ResolvePayload {
  std::string cip;
  std::vector<PayloadAnswer> answers;
};

Result<ResolvePayload> decodeResolvePayload(std::string_view body, const Config& config);
struct PayloadResults {
  std::map<std::string, ResolveResult> results;
  std::map<std::string, int64_t> ttls;
};
PayloadResults payloadResultMap(const ResolvePayload& payload, const std::string& clientIP, WallClock::time_point now);

class Resolver : public std::enable_shared_from_this<Resolver> {
 public:
  explicit Resolver(std::shared_ptr<const Config> config, RandomSource random = secureRandom());

  Result<ResolveResult> ResolveSingle(const Context& ctx, const std::string& domain,
                                      const std::vector<ResolveOption>& options);

  const std::shared_ptr<HTTPDNSClient>& httpClient() const { return httpClient_; }
  const std::shared_ptr<CacheManager>& cacheManager() const { return cacheManager_; }
  MetricsCollector& metrics() { return *metrics_; }

 private:
  void updateCache(const std::string& domain, const ResolveResult& result, int64_t ttl);
  void tryAsyncUpdate(const std::string& domain, std::function<void()> refresh);
  void asyncUpdate(const std::string& domain, const std::string& clientIP, const std::string& queryType);
  void log(std::string_view format, const std::vector<FormatArg>& args) const;

  std::shared_ptr<const Config> config_;
  std::shared_ptr<HTTPDNSClient> httpClient_;
  std::shared_ptr<RequestBuilder> builder_;
  std::shared_ptr<MetricsCollector> metrics_;
  std::shared_ptr<CacheManager> cacheManager_;
  std::mutex updateMu_;
  std::set<std::string> updating_;
};

}  // namespace corvel::httpdns
