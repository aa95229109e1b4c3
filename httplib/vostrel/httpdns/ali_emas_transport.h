#pragma once
// The ali-emas-httpdns transport: A and AAAA queries through one EMAS HTTPDNS
// client, configured by the transport URI
// ali-emas-httpdns://<account id>#sign-key=...&protocol=...&data-mode=...
#include <memory>
#include <string>
#include <vector>

#include "httplib/vostrel/core/resolver.h"
#include "httplib/vostrel/httpdns/client.h"
#include "httplib/vostrel/transport/registry.h"

namespace corvel::vostrel::transport {

// What the URI does not say: the service's built-in endpoints (a setting, so tests
// point them at loopback), the trust roots, the client's clock and cache base.
struct AliEMASSettings {
  std::vector<std::string> bootstrapIPs = httpdns::builtinBootstrapIPs();
  std::vector<std::string> additionalServiceIPs = httpdns::builtinAdditionalServiceIPs();
  std::string bootstrapDomain = httpdns::builtinBootstrapDomain();
  std::string sniHost = httpdns::builtinSNIHost();
  httpdns::TrustStoreProvider trustStore;
  std::shared_ptr<const httpdns::Clock> clock;
};

Result<ResolverPtr> NewAliEMASHTTPDNSTransportResolver(const std::string& uri, const AliEMASSettings& settings);
// Registers the scheme "ali-emas-httpdns" with these settings.
void registerAliEMASHTTPDNSTransport(TransportResolverRegistry& registry, AliEMASSettings settings);

struct aliEMASHTTPDNSURIConfig {
  std::string AccountID;
  Duration Timeout{};
  std::string SecretKey;
  std::string Protocol;
  httpdns::ResolveDataMode DataMode = httpdns::ResolveDataMode::plain;
  std::string DataSecretKey;
  std::string ForceServiceIP;
  std::string SNI;
  std::vector<std::string> BootstrapIPs;
  int64_t MaxRetries = 0;
  bool EnableMetrics = false;
};
Result<aliEMASHTTPDNSURIConfig> decodeAliEMASHTTPDNSURI(const std::string& uri);
Result<httpdns::Config> buildAliEMASHTTPDNSSDKConfig(const aliEMASHTTPDNSURIConfig& options,
                                                    const AliEMASSettings& settings);
Result<std::string> parseAliEMASForceServiceIP(std::string_view text);
bool isLiteralIP(std::string_view text);
Result<Records> recordsFromAliEMASResult(const httpdns::ResolveResult* result, RecordType type);

}  // namespace corvel::vostrel::transport
