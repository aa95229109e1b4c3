#pragma once
// The transport registry: from URI schemes to transport constructors.
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "httplib/vostrel/core/resolver.h"
#include "httplib/vostrel/transport/transport_env.h"

namespace corvel::vostrel::transport {

using TransportResolverConstructor = std::function<Result<ResolverPtr>(const std::string& uri)>;

class TransportResolverRegistry {
 public:
  // A scheme that is empty or taken, or a missing constructor, is a programming
  // error and stops the process.
  void Register(std::string_view scheme, TransportResolverConstructor constructor);
  Result<ResolverPtr> Dispatch(const std::string& uri) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, TransportResolverConstructor> constructors_;
};

std::unique_ptr<TransportResolverRegistry> NewTransportResolverRegistry();
// The registry with the library's schemes: udp, tcp, tls, dot, https, qc-httpdns,
// ali-dns-httpdns (ali-emas-httpdns is registered by the HTTPDNS client).
std::unique_ptr<TransportResolverRegistry> NewDefaultTransportResolverRegistry(TransportEnvPtr env);

}  // namespace corvel::vostrel::transport
