#pragma once
// The HTTPDNS switch of the library: the configuration builds a resolver tree and
// a Dialer over it, swapped in atomically as the active state that every new
// connection of the shared transports resolves through; the state it replaces is
// closed after a delay, so requests that still use it can finish.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "httplib/client/exchange.h"
#include "httplib/client/log_events.h"
#include "httplib/client/trust_roots.h"
#include "httplib/vostrel/httpdns/ali_emas_transport.h"
#include "httplib/vostrel/resolverset/dialer.h"
#include "httplib/vostrel/transport/registry.h"

namespace corvel {

struct HttpdnsSettings {
  std::shared_ptr<const TrustRoots> roots;  // of the DNS transports that speak TLS
  // The EMAS service's built-in endpoints and the Alibaba public DNS addresses:
  // settings, so tests point them at loopback.
  vostrel::transport::AliEMASSettings emas;
  std::vector<std::string> aliDNSEndpoints = vostrel::transport::defaultAliDNSHTTPDNSEndpoints();
  Duration retireDelay = std::chrono::seconds(30);
  Duration dialTimeout = std::chrono::seconds(30);
  std::function<void()> closeIdleConnections;  // of both shared transports
  // Further schemes (tests register fakes here).
  std::function<void(vostrel::transport::TransportResolverRegistry&)> registerTransports;
};

struct DnsState {
  vostrel::ResolverPtr resolver;
  std::shared_ptr<vostrel::Dialer> dialer;
  std::chrono::system_clock::time_point configAt;
  int64_t nodeCount = 0;
  std::string rootID;
};

class HttpdnsState {
 public:
  HttpdnsState(LogEvents& events, HttpdnsSettings settings);

  // The HTTPDNS envelope in, {"ok":true} or {"ok":false,"error":...} out.
  std::string setHTTPDNSConfig(std::string_view text);
  std::string getHTTPDNSStatus() const;

  std::shared_ptr<const DnsState> active() const { return active_.load(); }
  // How the shared transports resolve hosts: through the active Dialer, or the
  // system's resolver while HTTPDNS is off.
  HostResolver hostResolver() const;

 private:
  std::string disableHTTPDNS();
  vostrel::transport::TransportResolverRegistry& registry();  // under the configuration mutex
  void closeDNSStateLater(std::shared_ptr<const DnsState> state);

  LogEvents& events_;
  HttpdnsSettings settings_;
  std::unique_ptr<vostrel::transport::TransportResolverRegistry> registry_;
  vostrel::LoggerPtr bridgeLogger_;
  std::mutex configMutex_;
  std::atomic<std::shared_ptr<const DnsState>> active_;
};

std::string jsonError(const std::string& message);

}  // namespace corvel
