#pragma once
// Tencent Cloud HTTPDNS: one GET per query, the name DES-encrypted in hex, the
// answer DES-encrypted in hex as "addr;addr,ttl".
#include <memory>

#include "httplib/vostrel/core/resolver.h"
#include "httplib/vostrel/transport/des_ecb.h"
#include "httplib/vostrel/transport/https_transport.h"

namespace corvel::vostrel::transport {

class qcHTTPDNSResolver final : public Resolver, public Closer {
 public:
  std::string Name() const override { return httpResolver_->Name(); }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) override;
  Error Close() override { return httpResolver_->Close(); }
  const std::string& endpoint() const { return endpoint_; }

 private:
  friend Result<ResolverPtr> NewQCHTTPDNSTransportResolver(const std::string&, TransportEnvPtr);
  qcHTTPDNSResolver() = default;
  std::unique_ptr<staticHTTPTransportResolver> httpResolver_;
  std::string endpoint_, authID_, key_;
  std::shared_ptr<DesEcb> des_;
};

Result<ResolverPtr> NewQCHTTPDNSTransportResolver(const std::string& uri, TransportEnvPtr env);

Result<std::string> qcHTTPDNSQueryType(RecordType type);
Result<Records> parseTencentHTTPDNSResponse(std::string_view text, RecordType type);

}  // namespace corvel::vostrel::transport
