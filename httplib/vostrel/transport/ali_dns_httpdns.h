#pragma once
// Alibaba Cloud public DNS over its authenticated JSON interface: a signed GET to
// one of the service's addresses. The transport sticks to the address that last
// answered and sets a failing address aside for a while.
#include <condition_variable>
#include <map>
#include <memory>
#include <shared_mutex>

#include "httplib/vostrel/core/resolver.h"
#include "httplib/vostrel/transport/https_transport.h"

namespace corvel::vostrel::transport {

class serviceIPManager {
 public:
  serviceIPManager(std::vector<std::string> addresses, std::shared_ptr<Clock> clock);

  std::vector<std::string> All() const;
  Result<std::string> GetAvailableIP();
  void MakeCurrent(const std::string& address);
  void MarkIPFailed(const std::string& address);
  Error WaitUntilInitialized(const Context& ctx);
  void FinishInitialization(const std::string& address);

  std::string currentIP() const;
  bool initializing() const;

 private:
  bool asideLocked(const std::string& address, SteadyClock::time_point now) const;

  mutable std::shared_mutex mu_;
  std::condition_variable_any initDone_;
  std::shared_ptr<Clock> clock_;
  std::vector<std::string> serviceIPs_;
  std::string currentIP_;
  std::map<std::string, SteadyClock::time_point> failedIPs_;
  Duration cooldown_ = std::chrono::seconds(30);
  bool initializing_ = false;
};

class aliDNSHTTPDNSResolver final : public Resolver, public Closer {
 public:
  std::string Name() const override { return httpResolver_->Name(); }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) override;
  Error Close() override { return httpResolver_->Close(); }

  serviceIPManager& addresses() { return *manager_; }
  // The request URL of one attempt (for tests of the signature).
  std::string requestURL(const std::string& address, const std::string& host, const std::string& typeText,
                         const std::string& ts) const;

 private:
  friend Result<ResolverPtr> NewAliDNSHTTPDNSTransportResolver(const std::string&, TransportEnvPtr);
  aliDNSHTTPDNSResolver() = default;
  static void startupHealthCheck(std::shared_ptr<staticHTTPTransportResolver> http,
                                 std::shared_ptr<serviceIPManager> manager, std::string protocol);

  std::shared_ptr<staticHTTPTransportResolver> httpResolver_;
  std::string protocol_, uid_, ak_, secret_;
  std::shared_ptr<serviceIPManager> manager_;
};

Result<ResolverPtr> NewAliDNSHTTPDNSTransportResolver(const std::string& uri, TransportEnvPtr env);

std::string aliDNSHTTPDNSSHA256Hex(std::string_view text);

}  // namespace corvel::vostrel::transport
