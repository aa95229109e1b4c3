#pragma once
// The long-lived HTTP transports and what every connection of theirs is set up with.
#include <memory>
#include <mutex>
#include <optional>

#include "httplib/client/client_settings.h"
#include "httplib/client/curl_loop.h"
#include "httplib/client/trust_roots.h"
#include "httplib/common/url.h"

namespace corvel {

// How a transfer reaches its target through a proxy. Through any proxy the proxy
// resolves the target's name: socks5 and socks5h both hand the name over.
struct ProxyTarget {
  long type = 0;  // CURLPROXY_*
  std::string host;
  long port = 0;
  std::string username, password;
  bool hasCredentials = false;
};
Result<ProxyTarget> proxyTargetFor(const Url& proxy);

// Connection settings shared by the transports and their private copies.
struct TransportConfig {
  std::shared_ptr<const TrustRoots> roots;
  ClientLimits limits;
};

// A pool of connections that verifies server certificates, or one that does not.
class Transport {
 public:
  Transport(bool verify, std::shared_ptr<const TransportConfig> config);

  bool verify() const { return verify_; }
  const TransportConfig& config() const { return *config_; }
  // The pool new transfers use; transfers keep what they got for their whole life.
  std::shared_ptr<CurlLoop> pool();
  // New transfers connect afresh; idle connections go once no transfer holds the old pool.
  void closeIdleConnections();

  // A pool for one request alone (a private copy with its own proxy).
  std::shared_ptr<CurlLoop> privatePool() const;

 private:
  bool verify_;
  std::shared_ptr<const TransportConfig> config_;
  std::mutex mutex_;
  std::shared_ptr<CurlLoop> pool_;
};

}  // namespace corvel
