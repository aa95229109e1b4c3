#include "httplib/vostrel/transport/http_client.h"

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cctype>

namespace corvel::vostrel::transport {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;
constexpr size_t kMaxIdlePerHost = 8;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

std::string connKey(const Url& url) { return url.scheme() + "://" + url.host() + ":" + std::to_string(url.effectivePort()); }

}  // namespace

struct HttpClient::Conn {
  explicit Conn(asio::io_context& io) : sock(io) {}
  std::string key;
  asio::ip::tcp::socket sock;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls;
  asio::streambuf in{kMaxHeaderBytes + kMaxBodyBytes};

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

template <class Stream>
asio::awaitable<asio::error_code> writeAll(Stream& s, const std::string& data) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(data), use_nothrow);
  co_return ec;
}

struct Head {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
};

Result<Head> parseHead(std::string_view text) {
  Head h;
  const size_t eol = text.find("\r\n");
  const std::string_view line = text.substr(0, eol);
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12 || line[8] != ' ')
    return Error::make("malformed HTTP response");
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return Error::make("malformed HTTP status code");
    status = status * 10 + (line[i] - '0');
  }
  h.status = status;
  size_t pos = eol == std::string_view::npos ? text.size() : eol + 2;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    const std::string_view hl = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 2;
    if (hl.empty()) break;
    const size_t colon = hl.find(':');
    if (colon == std::string_view::npos) return Error::make("malformed HTTP header");
    h.headers[lower(std::string(hl.substr(0, colon)))] = trim(hl.substr(colon + 1));
  }
  return h;
}

template <class Stream>
asio::awaitable<Result<std::string>> readExact(Stream& s, asio::streambuf& in, size_t n) {
  if (in.size() < n) {
    auto [ec, got] = co_await asio::async_read(s, in, asio::transfer_exactly(n - in.size()), use_nothrow);
    if (ec) co_return Error::make(ec == asio::error::eof ? "unexpected EOF" : ec.message());
  }
  std::string out(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n));
  in.consume(n);
  co_return out;
}

template <class Stream>
asio::awaitable<Result<std::string>> readLine(Stream& s, asio::streambuf& in) {
  auto [ec, n] = co_await asio::async_read_until(s, in, "\r\n", use_nothrow);
  if (ec) co_return Error::make(ec == asio::error::eof ? "unexpected EOF" : ec.message());
  std::string line(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n - 2));
  in.consume(n);
  co_return line;
}

// The body by Content-Length, chunks, or up to the end of the connection.
// keepAlive is cleared when the connection cannot carry another request.
template <class Stream>
asio::awaitable<Result<std::string>> readBody(Stream& s, asio::streambuf& in, const Head& head, bool& keepAlive) {
  if (head.status == 204 || head.status == 304 || head.status / 100 == 1) co_return std::string();
  auto te = head.headers.find("transfer-encoding");
  if (te != head.headers.end() && lower(te->second).find("chunked") != std::string::npos) {
    std::string body;
    for (;;) {
      auto line = co_await readLine(s, in);
      if (!line) co_return line.error();
      size_t size = 0;
      const std::string sizeText = line->substr(0, line->find(';'));
      for (const char c : trim(sizeText)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) co_return Error::make("malformed chunked encoding");
        size = size * 16 + static_cast<size_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        if (size > kMaxBodyBytes) co_return Error::make("http: response body too large");
      }
      if (size == 0) {
        for (;;) {  // trailers
          auto t = co_await readLine(s, in);
          if (!t) co_return t.error();
          if (t->empty()) break;
        }
        co_return body;
      }
      auto chunk = co_await readExact(s, in, size + 2);
      if (!chunk) co_return chunk.error();
      body.append(*chunk, 0, size);
      if (body.size() > kMaxBodyBytes) co_return Error::make("http: response body too large");
    }
  }
  auto cl = head.headers.find("content-length");
  if (cl != head.headers.end()) {
    size_t n = 0;
    for (const char c : cl->second) {
      if (!std::isdigit(static_cast<unsigned char>(c))) co_return Error::make("malformed Content-Length");
      n = n * 10 + static_cast<size_t>(c - '0');
      if (n > kMaxBodyBytes) co_return Error::make("http: response body too large");
    }
    co_return co_await readExact(s, in, n);
  }
  keepAlive = false;
  std::string body(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
  in.consume(in.size());
  for (;;) {
    char buf[4096];
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), use_nothrow);
    body.append(buf, n);
    if (body.size() > kMaxBodyBytes) co_return Error::make("http: response body too large");
    if (ec == asio::error::eof || (ec && ec.category() == asio::error::get_ssl_category())) co_return body;
    if (ec) co_return Error::make(ec.message());
  }
}

template <class Stream>
asio::awaitable<Result<HttpResponse>> exchange(Stream& s, asio::streambuf& in, const std::string& request,
                                               bool readBodyOnError, bool& keepAlive, bool& gotResponse) {
  if (auto ec = co_await writeAll(s, request)) co_return Error::make(ec.message());
  auto [ec, n] = co_await asio::async_read_until(s, in, "\r\n\r\n", use_nothrow);
  if (ec) co_return Error::make(ec == asio::error::eof ? "EOF" : ec.message());
  gotResponse = true;
  const std::string headText(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n));
  in.consume(n);
  auto head = parseHead(headText);
  if (!head) co_return head.error();
  HttpResponse resp;
  resp.status = head->status;
  auto conn = head->headers.find("connection");
  keepAlive = conn == head->headers.end() || lower(conn->second) != "close";
  if (resp.status != 200 && !readBodyOnError) {
    keepAlive = false;
    co_return resp;
  }
  auto body = co_await readBody(s, in, *head, keepAlive);
  if (!body) {
    keepAlive = false;
    resp.bodyError = body.error();
  } else {
    resp.body = std::move(*body);
  }
  co_return resp;
}

}  // namespace

asio::awaitable<Result<HttpResponse>> HttpClient::roundTrip(
    QueryScope& scope, Url url, std::string method, std::vector<std::pair<std::string, std::string>> headers,
    std::string body, bool readBodyOnError) {
  std::string target = url.path().empty() ? "/" : url.path();
  if (url.hasQuery()) target += "?" + url.rawQuery();
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + url.hostPort() + "\r\n";
  for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;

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
    if (c->tls) resp = co_await exchange(*c->tls, c->in, request, readBodyOnError, keepAlive, gotResponse);
    else resp = co_await exchange(c->sock, c->in, request, readBodyOnError, keepAlive, gotResponse);
    if (scope.aborted()) co_return scope.abortReason();
    if (!resp) {
      c->close();
      if (reused && !gotResponse) continue;
      co_return resp.error();
    }
    if (keepAlive && c->in.size() == 0) putIdle(std::move(conn));
    else c->close();
    co_return resp;
  }
  co_return Error::make("http: no connection");
}

}  // namespace corvel::vostrel::transport
