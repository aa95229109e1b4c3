#pragma once
// Classic DNS transports: udp (a small pool of reusable sockets), tcp and tls/dot
// (one connection per query).
#include <asio/ip/udp.hpp>
#include <asio/ssl/context.hpp>
#include <deque>
#include <memory>
#include <mutex>

#include "httplib/vostrel/core/once.h"
#include "httplib/vostrel/core/resolver.h"
#include "httplib/vostrel/transport/dns_message.h"
#include "httplib/vostrel/transport/transport_env.h"

namespace corvel::vostrel::transport {

class connPool {
 public:
  connPool(asio::io_context& io, std::string host, std::string port, int64_t size);
  ~connPool();

  // On the loop's thread.
  asio::awaitable<Result<asio::ip::udp::socket>> Get();
  void Put(asio::ip::udp::socket socket);
  void Close();

  size_t idleCount() const;
  size_t openedCount() const { return opened_; }
  size_t size() const { return size_; }

 private:
  asio::io_context& io_;
  std::string host_, port_;
  size_t size_;
  mutable std::mutex mu_;
  std::deque<asio::ip::udp::socket> conns_;
  bool closed_ = false;
  size_t opened_ = 0;  // sockets opened over the pool's life
};

class dnsTransportResolver final : public Resolver, public Closer {
 public:
  enum class Kind { udp, tcp, tls };

  std::string Name() const override { return name_; }
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) override;
  Error Close() override;

  const std::string& endpoint() const { return endpoint_; }
  Duration timeout() const { return timeout_; }
  connPool* pool() const { return pool_.get(); }
  const TlsClientSettings& tlsSettings() const { return tlsSettings_; }

 private:
  friend Result<ResolverPtr> newDNSTransport(const std::string&, Kind, std::string_view, TransportEnvPtr);
  dnsTransportResolver() = default;
  asio::awaitable<Result<PktPtr>> resolveWithUDPPool(QueryScope& scope, const DnsQuery& query);
  asio::awaitable<Result<PktPtr>> exchangeStream(QueryScope& scope, const DnsQuery& query);

  TransportEnvPtr env_;
  std::shared_ptr<IoRuntime> runtime_;
  Kind kind_ = Kind::udp;
  std::string name_, host_, port_, endpoint_;
  Duration timeout_{};
  TlsClientSettings tlsSettings_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::unique_ptr<connPool> pool_;
  CloseOnce close_;
};

Result<ResolverPtr> newDNSTransport(const std::string& uri, dnsTransportResolver::Kind kind, std::string_view scheme,
                                    TransportEnvPtr env);
Result<ResolverPtr> NewUDPTransportResolver(const std::string& uri, TransportEnvPtr env);
Result<ResolverPtr> NewTCPTransportResolver(const std::string& uri, TransportEnvPtr env);
Result<ResolverPtr> NewTLSTransportResolver(const std::string& uri, TransportEnvPtr env);
Result<ResolverPtr> NewDoTTransportResolver(const std::string& uri, TransportEnvPtr env);

// "host:port", the host in brackets when it holds a colon.
std::string joinHostPort(const std::string& host, const std::string& port);

}  // namespace corvel::vostrel::transport
