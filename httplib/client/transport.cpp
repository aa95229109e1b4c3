#include "httplib/client/transport.h"

namespace corvel {

Result<ProxyTarget> proxyTargetFor(const Url& proxy) {
  ProxyTarget t;
  const std::string& s = proxy.scheme();
  if (s == "http") t.type = CURLPROXY_HTTP;
  else if (s == "https") t.type = CURLPROXY_HTTPS;
  else if (s == "socks5" || s == "socks5h") t.type = CURLPROXY_SOCKS5_HOSTNAME;
  else return Error::make("proxyconnect: unsupported proxy scheme " + quote(s));
  if (proxy.host().empty()) return Error::make("proxyconnect: proxy address has no host");
  t.host = proxy.hostIsIpv6() ? "[" + proxy.host() + "]" : proxy.host();
  t.port = proxy.effectivePort();
  if (proxy.hasUserInfo()) {
    t.hasCredentials = true;
    t.username = proxy.username();
    t.password = proxy.password();
  }
  return t;
}

Transport::Transport(bool verify, std::shared_ptr<const TransportConfig> config)
    : verify_(verify), config_(std::move(config)) {}

std::shared_ptr<CurlLoop> Transport::pool() {
  std::lock_guard lock(mutex_);
  if (!pool_) pool_ = std::make_shared<CurlLoop>(config_->limits.maxIdleConnections);
  return pool_;
}

void Transport::closeIdleConnections() {
  std::shared_ptr<CurlLoop> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(pool_);
  }
  // `old` goes here unless a transfer still holds it; its thread ends with it.
}

std::shared_ptr<CurlLoop> Transport::privatePool() const {
  return std::make_shared<CurlLoop>(config_->limits.maxIdleConnections);
}

}  // namespace corvel
