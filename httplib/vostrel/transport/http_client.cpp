#include "httplib/vostrel/transport/http_client.h"

#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include "httplib/vostrel/transport/http_message.h"

namespace corvel::vostrel::transport {
namespace {

constexpr size_t kMaxIdlePerHost = 8;

std::string connKey(const Url& url) { return url.scheme() + "://" + url.host() + ":" + std::to_string(url.effectivePort()); }

}  // namespace

struct HttpClient::Conn {
  explicit Conn(asio::io_context& io) : sock(io) {}
  std::string key;
  asio::ip::tcp::socket sock;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls;
  std::string pending;  // bytes read past the last response

  void close() {
    asio::error_code ec;
    sock.close(ec);
  }
};

HttpClient::HttpClient(std::shared_ptr<IoRuntime> runtime, const TrustStoreProvider& trust, bool insecureSkipVerify,
                       std::string serverName)
    : runtime_(std::move(runtime)), insecureSkipVerify_(insecureSkipVerify), serverName_(std::move(serverName)) {
  tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  tlsError_ = configureClientTlsContext(tls_->native_handle(), trust, insecureSkipVerify);
}

HttpClient::~HttpClient() { CloseIdleConnections(); }

void HttpClient::CloseIdleConnections() {
  std::multimap<std::string, std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    idle.swap(idle_);
  }
  for (auto& [k, c] : idle) c->close();
}

size_t HttpClient::idleCount() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

std::unique_ptr<HttpClient::Conn> HttpClient::takeIdle(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = idle_.find(key);
  if (it == idle_.end()) return nullptr;
  auto c = std::move(it->second);
  idle_.erase(it);
  return c;
}

void HttpClient::putIdle(std::unique_ptr<Conn> conn) {
  std::lock_guard lock(mu_);
  if (idle_.count(conn->key) >= kMaxIdlePerHost) {
    conn->close();
    return;
  }
  const std::string key = conn->key;
  idle_.emplace(key, std::move(conn));
}

asio::awaitable<Result<std::unique_ptr<HttpClient::Conn>>> HttpClient::dial(QueryScope& scope, const Url& url) {
  using asio::ip::tcp;
  auto& io = runtime_->io();
  const std::string port = std::to_string(url.effectivePort());
  tcp::resolver resolver(io);
  auto [rec, results] = co_await resolver.async_resolve(url.host(), port, use_nothrow);
  if (scope.aborted()) co_return scope.abortReason();
  if (rec) co_return errorf("dial tcp %s: %s", url.hostPort(), rec.message());
  auto conn = std::make_unique<Conn>(io);
  conn->key = connKey(url);
  Conn* c = conn.get();
  QueryScope::Guard guard(scope, [c] { c->close(); });
  asio::error_code cec = asio::error::host_not_found;
  for (const auto& entry : results) {
    if (scope.aborted()) break;
    c->close();
    std::tie(cec) = co_await c->sock.async_connect(entry.endpoint(), use_nothrow);
    if (!cec) break;
  }
  if (scope.aborted()) co_return scope.abortReason();
  if (cec) co_return errorf("dial tcp %s: %s", url.hostPort(), cec.message());
  if (url.scheme() == "https") {
    if (tlsError_) co_return tlsError_;
    c->tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(c->sock, *tls_);
    TlsClientSettings settings{insecureSkipVerify_, serverName_.empty() ? url.host() : serverName_};
    if (Error e = prepareTlsSession(c->tls->native_handle(), settings)) co_return e;
    auto [hec] = co_await c->tls->async_handshake(asio::ssl::stream_base::client, use_nothrow);
    if (hec) co_return scope.aborted() ? scope.abortReason() : tlsHandshakeError(hec, c->tls->native_handle());
  }
  co_return std::move(conn);
}

namespace {

// Reads until the reader has the header (or the whole response); the end of the
// connection goes to the reader, which knows whether the response may end there.
template <class Stream>
asio::awaitable<Error> readInto(Stream& s, std::string& pending, HttpResponseReader& reader, bool wholeResponse) {
  const auto enough = [&] { return wholeResponse ? reader.complete() : reader.headerComplete(); };
  reader.feed(pending);
  while (!reader.failed() && !enough()) {
    char buf[16 * 1024];
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), use_nothrow);
    pending.append(buf, n);
    reader.feed(pending);
    if (!ec) continue;
    // A server that ends a body by closing often skips TLS's close_notify.
    const bool closed = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
                        (wholeResponse && ec.category() == asio::error::get_ssl_category());
    if (!closed) co_return Error::make(ec.message());
    reader.feedEof();
    if (!reader.failed() && !enough()) co_return Error::make("EOF");
    break;
  }
  co_return reader.error();
}

template <class Stream>
asio::awaitable<Result<HttpResponse>> exchange(Stream& s, std::string& pending, const std::string& request,
                                               bool readBodyOnError, bool& keepAlive, bool& gotResponse) {
  auto [wec, wn] = co_await asio::async_write(s, asio::buffer(request), use_nothrow);
  if (wec) co_return Error::make(wec.message());
  HttpResponseReader reader;
  if (Error e = co_await readInto(s, pending, reader, false)) co_return e;
  gotResponse = true;
  HttpResponse resp;
  resp.status = reader.status();
  if (resp.status != 200 && !readBodyOnError) co_return resp;
  reader.readBody();
  if (Error e = co_await readInto(s, pending, reader, true)) {
    resp.bodyError = e;
    co_return resp;
  }
  resp.body = reader.takeBody();
  keepAlive = reader.keepAlive();
  co_return resp;
}

}  // namespace

asio::awaitable<Result<HttpResponse>> HttpClient::roundTrip(
    QueryScope& scope, Url url, std::string method, std::vector<std::pair<std::string, std::string>> headers,
    std::string body, bool readBodyOnError) {
  std::string target = url.path().empty() ? "/" : url.path();
  if (url.hasQuery()) target += "?" + url.rawQuery();
  const std::string request = writeHttpRequest(method, target, url.hostPort(), headers, body);

  // A kept connection the server has meanwhile closed fails before any answer
  // comes; the request then goes once more over a new connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<Conn> conn = attempt == 0 ? takeIdle(connKey(url)) : nullptr;
    const bool reused = conn != nullptr;
    if (!conn) {
      auto dialed = co_await dial(scope, url);
      if (!dialed) co_return dialed.error();
      conn = std::move(*dialed);
    }
    Conn* c = conn.get();
    QueryScope::Guard guard(scope, [c] { c->close(); });
    if (scope.aborted()) co_return scope.abortReason();
    bool keepAlive = false, gotResponse = false;
    // Not one conditional expression: g++ 12 mishandles temporaries of co_await inside ?:.
    Result<HttpResponse> resp = Error();
    if (c->tls) resp = co_await exchange(*c->tls, c->pending, request, readBodyOnError, keepAlive, gotResponse);
    else resp = co_await exchange(c->sock, c->pending, request, readBodyOnError, keepAlive, gotResponse);
    if (scope.aborted()) co_return scope.abortReason();
    if (!resp) {
      c->close();
      if (reused && !gotResponse) continue;
      co_return resp.error();
    }
    if (keepAlive && c->pending.empty()) putIdle(std::move(conn));
    else c->close();
    co_return resp;
  }
  co_return Error::make("http: no connection");
}

}  // namespace corvel::vostrel::transport
