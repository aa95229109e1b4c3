#include "httplib/vostrel/transport/registry.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "httplib/common/url.h"
#include "httplib/vostrel/transport/ali_dns_httpdns.h"
#include "httplib/vostrel/transport/dns_transport.h"
#include "httplib/vostrel/transport/https_transport.h"
#include "httplib/vostrel/transport/qc_httpdns.h"

namespace corvel::vostrel::transport {
namespace {

[[noreturn]] void programmingError(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

std::string lowerTrim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out(s.substr(b, e - b));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void TransportResolverRegistry::Register(std::string_view scheme, TransportResolverConstructor constructor) {
  const std::string key = lowerTrim(scheme);
  if (key.empty()) programmingError("vostrel: transport scheme cannot be empty");
  if (!constructor) programmingError("vostrel: transport constructor cannot be nil");
  std::unique_lock lock(mu_);
  if (constructors_.count(key)) programmingError(formatText("vostrel: transport scheme %q already registered", {key}));
  constructors_.emplace(key, std::move(constructor));
}

Result<ResolverPtr> TransportResolverRegistry::Dispatch(const std::string& uri) const {
  auto url = Url::parse(uri);
  if (!url) return errorf("parse transport URI: %w", url.error());
  if (url->scheme().empty()) return errorf("transport URI %q is missing a scheme", displayTransportURI(uri));
  TransportResolverConstructor ctor;
  {
    std::shared_lock lock(mu_);
    auto it = constructors_.find(url->scheme());
    if (it == constructors_.end()) return errorf("no transport resolver registered for scheme %q", url->scheme());
    ctor = it->second;
  }
  return ctor(uri);
}

std::unique_ptr<TransportResolverRegistry> NewTransportResolverRegistry() {
  return std::make_unique<TransportResolverRegistry>();
}

std::unique_ptr<TransportResolverRegistry> NewDefaultTransportResolverRegistry(TransportEnvPtr env) {
  auto r = NewTransportResolverRegistry();
  auto bind = [&env](Result<ResolverPtr> (*fn)(const std::string&, TransportEnvPtr)) {
    return [env, fn](const std::string& uri) { return fn(uri, env); };
  };
  r->Register("udp", bind(&NewUDPTransportResolver));
  r->Register("tcp", bind(&NewTCPTransportResolver));
  r->Register("tls", bind(&NewTLSTransportResolver));
  r->Register("dot", bind(&NewDoTTransportResolver));
  r->Register("https", bind(&NewHTTPSTransportResolver));
  r->Register("qc-httpdns", bind(&NewQCHTTPDNSTransportResolver));
  r->Register("ali-dns-httpdns", bind(&NewAliDNSHTTPDNSTransportResolver));
  return r;
}

TransportEnvPtr newTransportEnv(TrustStoreProvider trust) {
  auto env = std::make_shared<TransportEnv>();
  env->runtime = std::make_shared<IoRuntime>();
  env->trustStore = std::move(trust);
  return env;
}

}  // namespace corvel::vostrel::transport
