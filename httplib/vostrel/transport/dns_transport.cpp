#include "httplib/vostrel/transport/dns_transport.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

namespace corvel::vostrel::transport {
namespace {

constexpr size_t kUdpReplySize = 512;

void closeQuietly(auto& socket) {
  asio::error_code ec;
  socket.close(ec);
}

}  // namespace

std::string joinHostPort(const std::string& host, const std::string& port) {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? h : h + ":" + port;
}

connPool::connPool(asio::io_context& io, std::string host, std::string port, int64_t size)
    : io_(io), host_(std::move(host)), port_(std::move(port)), size_(size < 1 ? 4 : static_cast<size_t>(size)) {}

connPool::~connPool() { Close(); }

asio::awaitable<Result<asio::ip::udp::socket>> connPool::Get() {
  {
    std::lock_guard lock(mu_);
    if (closed_) co_return Error::make("use of closed network connection");
    if (!conns_.empty()) {
      asio::ip::udp::socket s = std::move(conns_.front());
      conns_.pop_front();
      co_return std::move(s);
    }
  }
  // The system's resolver for a name; the dialer never resolves its own servers.
  asio::ip::udp::resolver resolver(io_);
  auto [rec, results] = co_await resolver.async_resolve(host_, port_, use_nothrow);
  if (rec) co_return errorf("dial udp %s: %s", joinHostPort(host_, port_), rec.message());
  asio::error_code ec = asio::error::host_not_found;
  for (const auto& entry : results) {
    asio::ip::udp::socket s(io_);
    s.open(entry.endpoint().protocol(), ec);
    if (ec) continue;
    s.connect(entry.endpoint(), ec);
    if (ec) {
      closeQuietly(s);
      continue;
    }
    std::lock_guard lock(mu_);
    ++opened_;
    co_return std::move(s);
  }
  co_return errorf("dial udp %s: %s", joinHostPort(host_, port_), ec.message());
}

void connPool::Put(asio::ip::udp::socket socket) {
  if (!socket.is_open()) return;
  std::lock_guard lock(mu_);
  if (closed_ || conns_.size() >= size_) {
    closeQuietly(socket);
    return;
  }
  conns_.push_back(std::move(socket));
}

void connPool::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  for (auto& s : conns_) closeQuietly(s);
  conns_.clear();
}

size_t connPool::idleCount() const {
  std::lock_guard lock(mu_);
  return conns_.size();
}

Result<ResolverPtr> newDNSTransport(const std::string& uri, dnsTransportResolver::Kind kind, std::string_view scheme,
                                    TransportEnvPtr env) {
  using Kind = dnsTransportResolver::Kind;
  std::string host, port, serverName;
  Duration timeout{};
  int64_t poolSize = 0;
  bool insecure = false;
  std::vector<TransportURIField> fields = {
      textField("Host", "host,required", host),
      textField("Port", kind == Kind::tls ? "port,default=853" : "port,default=53", port),
      durationField("Timeout", "fragment=timeout,default=2s", timeout),
  };
  if (kind == Kind::udp) fields.push_back(intField("PoolSize", "fragment=pool-size,default=4", poolSize));
  if (kind == Kind::tls) {
    fields.push_back(textField("ServerName", "fragment=servername", serverName));
    fields.push_back(boolField("InsecureSkipVerify", "fragment=insecure-skip-verify,default=false", insecure));
  }
  if (Error e = unmarshalTransportURI(uri, scheme, fields)) return e;

  std::shared_ptr<dnsTransportResolver> r(new dnsTransportResolver());
  r->env_ = env;
  r->runtime_ = env->runtime;
  r->kind_ = kind;
  r->name_ = displayTransportURI(uri);
  r->host_ = host;
  r->port_ = port;
  r->endpoint_ = joinHostPort(host, port);
  r->timeout_ = timeout;
  if (kind == Kind::udp) r->pool_ = std::make_unique<connPool>(r->runtime_->io(), host, port, poolSize);
  if (kind == Kind::tls) {
    r->tlsSettings_ = {insecure, serverName.empty() ? host : serverName};
    r->tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    if (Error e = configureClientTlsContext(r->tls_->native_handle(), env->trustStore, insecure)) return e;
  }
  return ResolverPtr(r);
}

Result<ResolverPtr> NewUDPTransportResolver(const std::string& uri, TransportEnvPtr env) {
  return newDNSTransport(uri, dnsTransportResolver::Kind::udp, "udp", std::move(env));
}
Result<ResolverPtr> NewTCPTransportResolver(const std::string& uri, TransportEnvPtr env) {
  return newDNSTransport(uri, dnsTransportResolver::Kind::tcp, "tcp", std::move(env));
}
Result<ResolverPtr> NewTLSTransportResolver(const std::string& uri, TransportEnvPtr env) {
  return newDNSTransport(uri, dnsTransportResolver::Kind::tls, "tls", std::move(env));
}
Result<ResolverPtr> NewDoTTransportResolver(const std::string& uri, TransportEnvPtr env) {
  return newDNSTransport(uri, dnsTransportResolver::Kind::tls, "dot", std::move(env));
}

Result<Records> dnsTransportResolver::ResolveType(const Context& ctx, const std::string& host, RecordType type) {
  auto query = buildDNSQuery(host, type);
  if (!query) return errorf("query failed: %w", query.error());
  BoundedContext bounded(ctx, timeout_, env_->hardCeiling);
  auto reply = runtime_->run<PktPtr>(bounded.context(), [this, &query](QueryScope& scope) {
    return kind_ == Kind::udp ? resolveWithUDPPool(scope, *query) : exchangeStream(scope, *query);
  });
  if (!reply) return reply.error();
  return recordsFromDNSMsg(reply->get());
}

asio::awaitable<Result<PktPtr>> dnsTransportResolver::resolveWithUDPPool(QueryScope& scope, const DnsQuery& query) {
  auto got = co_await pool_->Get();
  if (!got) co_return errorf("failed to get connection: %w", got.error());
  asio::ip::udp::socket sock = std::move(*got);
  QueryScope::Guard guard(scope, [&sock] { closeQuietly(sock); });
  if (scope.aborted()) {
    closeQuietly(sock);
    co_return errorf("query failed: %w", scope.abortReason());
  }
  auto [sec, sent] = co_await sock.async_send(asio::buffer(query.wire), use_nothrow);
  if (sec) {
    const Error e = scope.failure(sec);
    closeQuietly(sock);
    co_return errorf("query failed: %w", e);
  }
  uint8_t buf[kUdpReplySize];
  for (;;) {
    auto [rec, n] = co_await sock.async_receive(asio::buffer(buf), use_nothrow);
    if (rec) {
      const Error e = scope.failure(rec);
      closeQuietly(sock);
      co_return errorf("query failed: %w", e);
    }
    // A stray or forged datagram (another ID, not a response, another question):
    // drop it and keep waiting within the same deadline. Most of them fail the
    // header and never reach the decoder.
    if (!headerAnswersQuery(buf, n, query.id)) continue;
    auto pkt = unpackDNSMessage(buf, n);
    if (!pkt) {
      closeQuietly(sock);
      co_return errorf("query failed: %w", pkt.error());
    }
    if (!replyMatchesQuery(pkt->get(), query)) continue;
    pool_->Put(std::move(sock));
    co_return std::move(*pkt);
  }
}

namespace {

// One DNS message each way with the two-byte length prefix of DNS over TCP.
template <class Stream>
asio::awaitable<Result<PktPtr>> exchangeFramed(Stream& stream, QueryScope& scope, const DnsQuery& query) {
  std::vector<uint8_t> out(2 + query.wire.size());
  out[0] = static_cast<uint8_t>(query.wire.size() >> 8);
  out[1] = static_cast<uint8_t>(query.wire.size() & 0xFF);
  std::copy(query.wire.begin(), query.wire.end(), out.begin() + 2);
  auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), use_nothrow);
  if (wec) co_return scope.failure(wec);
  uint8_t len[2];
  auto [lec, ln] = co_await asio::async_read(stream, asio::buffer(len), use_nothrow);
  if (lec) co_return scope.failure(lec);
  std::vector<uint8_t> body(static_cast<size_t>(len[0]) << 8 | len[1]);
  auto [bec, bn] = co_await asio::async_read(stream, asio::buffer(body), use_nothrow);
  if (bec) co_return scope.failure(bec);
  if (body.size() >= 2 && static_cast<uint16_t>(body[0] << 8 | body[1]) != query.id)
    co_return Error::make("dns: id mismatch");
  co_return unpackDNSMessage(body.data(), body.size());
}

}  // namespace

asio::awaitable<Result<PktPtr>> dnsTransportResolver::exchangeStream(QueryScope& scope, const DnsQuery& query) {
  using asio::ip::tcp;
  auto& io = runtime_->io();
  tcp::resolver resolver(io);
  auto [rec, results] = co_await resolver.async_resolve(host_, port_, use_nothrow);
  if (scope.aborted()) co_return errorf("query failed: %w", scope.abortReason());
  if (rec) co_return errorf("query failed: %w", errorf("dial tcp %s: %s", endpoint_, rec.message()));

  tcp::socket sock(io);
  QueryScope::Guard guard(scope, [&sock] { closeQuietly(sock); });
  asio::error_code cec = asio::error::host_not_found;
  for (const auto& entry : results) {
    if (scope.aborted()) break;
    closeQuietly(sock);
    std::tie(cec) = co_await sock.async_connect(entry.endpoint(), use_nothrow);
    if (!cec) break;
  }
  if (scope.aborted()) co_return errorf("query failed: %w", scope.abortReason());
  if (cec) co_return errorf("query failed: %w", errorf("dial tcp %s: %s", endpoint_, cec.message()));

  Result<PktPtr> reply = Error();
  if (kind_ == Kind::tcp) {
    reply = co_await exchangeFramed(sock, scope, query);
  } else {
    asio::ssl::stream<tcp::socket&> tls(sock, *tls_);
    if (Error e = prepareTlsSession(tls.native_handle(), tlsSettings_)) co_return errorf("query failed: %w", e);
    auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_nothrow);
    if (hec) {
      const Error e = scope.aborted() ? scope.abortReason() : tlsHandshakeError(hec, tls.native_handle());
      co_return errorf("query failed: %w", e);
    }
    reply = co_await exchangeFramed(tls, scope, query);
  }
  closeQuietly(sock);
  if (!reply) co_return errorf("query failed: %w", reply.error());
  co_return reply;
}

Error dnsTransportResolver::Close() {
  return close_.run([this] {
    if (pool_) pool_->Close();
    return Error();
  });
}

}  // namespace corvel::vostrel::transport
