#pragma once
// DNS over HTTPS (RFC 8484, POST), and the static HTTP resolver base that the
// HTTP-based HTTPDNS transports build on.
#include <memory>

#include "httplib/vostrel/core/once.h"
#include "httplib/vostrel/core/resolver.h"
#include "httplib/vostrel/transport/http_client.h"
#include "httplib/vostrel/transport/transport_env.h"

namespace corvel::vostrel::transport {

Result<std::string> buildHTTPEndpoint(const std::string& scheme, const std::string& host, const std::string& port,
                                      const std::string& path, const std::string& rawQuery);

class httpsTransportResolver final : public Resolver, public Closer {
 public:
  std::string Name() const override { return name_; }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) override;
  Error Close() override;

  const std::string& endpoint() const { return endpoint_; }
  const std::string& serverName() const { return serverName_; }

 private:
  friend Result<ResolverPtr> NewHTTPSTransportResolver(const std::string&, TransportEnvPtr);
  httpsTransportResolver() = default;

  TransportEnvPtr env_;
  std::shared_ptr<IoRuntime> runtime_;
  std::string name_, endpoint_, serverName_;
  Url url_;
  Duration timeout_{};
  std::unique_ptr<HttpClient> client_;
  CloseOnce close_;
};

Result<ResolverPtr> NewHTTPSTransportResolver(const std::string& uri, TransportEnvPtr env);

// One GET of a URL, the body back as text.
class staticHTTPTransportResolver {
 public:
  staticHTTPTransportResolver(std::string name, Duration timeout, TransportEnvPtr env, std::unique_ptr<HttpClient> client);
  ~staticHTTPTransportResolver();

  const std::string& Name() const { return name_; }
  Result<std::string> doRequest(const Context& ctx, const std::string& url);
  Error Close();

  // The client's raw exchange, for transports with their own status handling.
  Result<HttpResponse> get(const Context& ctx, const std::string& url);
  HttpClient& client() { return *client_; }
  const TransportEnvPtr& env() const { return env_; }
  Duration timeout() const { return timeout_; }

 private:
  std::string name_;
  Duration timeout_;
  TransportEnvPtr env_;
  std::shared_ptr<IoRuntime> runtime_;
  std::unique_ptr<HttpClient> client_;
  CloseOnce close_;
};

// An HTTP client for the endpoint (TLS settings only for https).
Result<std::unique_ptr<HttpClient>> newStaticHTTPClient(const std::string& endpoint, bool insecureSkipVerify,
                                                        const std::string& serverName, const TransportEnvPtr& env);

}  // namespace corvel::vostrel::transport
