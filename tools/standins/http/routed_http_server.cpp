#include "tools/standins/http/routed_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <stdexcept>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace qirvo::standins {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string urlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

bool matchRoutePath(const std::string& pattern, const std::string& path, std::map<std::string, std::string>& params) {
  size_t i = 0, j = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '*' && i + 1 == pattern.size()) return true;
    if (pattern[i] == '{') {
      const size_t close = pattern.find('}', i);
      const size_t end = std::min(path.find('/', j), path.size());
      if (close == std::string::npos || end == j) return false;
      params[pattern.substr(i + 1, close - i - 1)] = path.substr(j, end - j);
      i = close + 1;
      j = end;
      continue;
    }
    if (j >= path.size() || pattern[i] != path[j]) return false;
    ++i;
    ++j;
  }
  return j == path.size();
}

std::string HttpRequest::header(const std::string& lowerCaseName) const {
  auto it = headers.find(lowerCaseName);
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::param(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

std::map<std::string, std::string> parseQueryString(const std::string& rawQuery) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= rawQuery.size()) {
    size_t amp = rawQuery.find('&', pos);
    if (amp == std::string::npos) amp = rawQuery.size();
    const std::string pair = rawQuery.substr(pos, amp - pos);
    const size_t eq = pair.find('=');
    if (!pair.empty()) out[urlDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
    pos = amp + 1;
  }
  return out;
}

struct RoutedHttpServer::Impl {
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  int listenFd = -1;
  SSL_CTX* tls = nullptr;
  std::thread acceptThread;
  std::list<Worker> workers;  // touched by the accept thread and the destructor only
  std::vector<int> openFds;   // under the server's mutex
};

// One accepted connection, plain or TLS, read and written in blocking calls.
class RoutedHttpServer::Connection : public HttpExchange {
 public:
  Connection(RoutedHttpServer& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}
  ~Connection() override {
    if (ssl_) SSL_free(ssl_);
  }

  bool send(const std::string& bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                         : static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void pause(std::chrono::milliseconds d) override { server_.pause(d); }

  void hang() override {
    while (!server_.stopping()) {
      pollfd p{fd_, POLLIN, 0};
      if ((ssl_ && SSL_pending(ssl_) > 0) || ::poll(&p, 1, 20) > 0) {
        char buf[256];
        if (read(buf, sizeof buf) <= 0) return;  // the client went
      }
    }
  }

  // Bytes into `in`; false at the end of the connection.
  bool readMore(std::string& in) {
    char buf[16 * 1024];
    const int n = read(buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  }

  // The next request from the connection; false when none comes.
  bool readRequest(std::string& in, HttpRequest& req) {
    size_t headerEnd;
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos)
      if (!readMore(in)) return false;
    const std::string head = in.substr(0, headerEnd);
    in.erase(0, headerEnd + 4);
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return false;
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    http10_ = requestLine.substr(sp2 + 1) == "HTTP/1.0";
    const size_t qm = req.target.find('?');
    req.path = req.target.substr(0, qm);
    if (qm != std::string::npos) {
      req.rawQuery = req.target.substr(qm + 1);
      req.query = parseQueryString(req.rawQuery);
    }
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(pos, end - pos);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        auto& slot = req.headers[lower(line.substr(0, colon))];
        const std::string value = trim(line.substr(colon + 1));
        slot = slot.empty() ? value : slot + "," + value;
      }
      pos = end + 2;
    }
    if (lower(req.header("transfer-encoding")).find("chunked") != std::string::npos) return readChunkedBody(in, req.body);
    const std::string length = req.header("content-length");
    const size_t want = length.empty() ? 0 : std::stoul(length);
    while (in.size() < want)
      if (!readMore(in)) return false;
    req.body = in.substr(0, want);
    in.erase(0, want);
    return true;
  }

  bool http10() const { return http10_; }

 private:
  int read(char* buf, size_t n) {
    return ssl_ ? SSL_read(ssl_, buf, static_cast<int>(n)) : static_cast<int>(::recv(fd_, buf, n, 0));
  }

  bool readLine(std::string& in, std::string& line) {
    size_t eol;
    while ((eol = in.find("\r\n")) == std::string::npos)
      if (!readMore(in)) return false;
    line = in.substr(0, eol);
    in.erase(0, eol + 2);
    return true;
  }

  bool readChunkedBody(std::string& in, std::string& body) {
    for (std::string line;;) {
      if (!readLine(in, line)) return false;
      const size_t size = std::stoul(line.substr(0, line.find(';')), nullptr, 16);
      if (size == 0) {
        while (readLine(in, line) && !line.empty()) {
        }
        return true;
      }
      while (in.size() < size + 2)
        if (!readMore(in)) return false;
      body += in.substr(0, size);
      in.erase(0, size + 2);
    }
  }

  RoutedHttpServer& server_;
  int fd_;
  SSL* ssl_;
  bool http10_ = false;
};

RoutedHttpServer::RoutedHttpServer() : RoutedHttpServer(Options{}) {}

RoutedHttpServer::RoutedHttpServer(RawHandler everyRequest, Options options) : RoutedHttpServer(std::move(options)) {
  routeRaw("*", "/*", std::move(everyRequest));
}

RoutedHttpServer::RoutedHttpServer(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  if (!options_.certificatePem.empty() && !options_.privateKeyPem.empty()) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (!impl_->tls || SSL_CTX_use_certificate_chain_file(impl_->tls, options_.certificatePem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->tls, options_.privateKeyPem.c_str(), SSL_FILETYPE_PEM) != 1) {
      if (impl_->tls) SSL_CTX_free(impl_->tls);
      throw std::runtime_error("routed server: cannot load " + options_.certificatePem.string());
    }
  }
  impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(options_.port);
  if (inet_pton(AF_INET, options_.address.c_str(), &a.sin_addr) != 1 ||
      ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(impl_->listenFd, 128) != 0) {
    ::close(impl_->listenFd);
    if (impl_->tls) SSL_CTX_free(impl_->tls);
    throw std::runtime_error("routed server: cannot listen on " + options_.address + ":" + std::to_string(options_.port));
  }
  socklen_t len = sizeof a;
  getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  impl_->acceptThread = std::thread([this] { acceptLoop(); });
}

RoutedHttpServer::~RoutedHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(impl_->listenFd, SHUT_RDWR);
  impl_->acceptThread.join();
  ::close(impl_->listenFd);
  for (auto& w : impl_->workers) w.thread.join();
  if (impl_->tls) SSL_CTX_free(impl_->tls);
}

RoutedHttpServer& RoutedHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{method, path, std::move(handler), nullptr});
  return *this;
}

RoutedHttpServer& RoutedHttpServer::route(const std::string& method, const std::string& path, HttpReply reply) {
  return route(method, path, [reply](const HttpRequest&) { return reply; });
}

RoutedHttpServer& RoutedHttpServer::routeRaw(const std::string& method, const std::string& path, RawHandler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{method, path, nullptr, std::move(handler)});
  return *this;
}

bool RoutedHttpServer::tls() const { return impl_->tls != nullptr; }

std::string RoutedHttpServer::hostPort() const { return options_.address + ":" + std::to_string(port_); }

std::string RoutedHttpServer::url(const std::string& path) const {
  return std::string(tls() ? "https://" : "http://") + hostPort() + path;
}

std::vector<HttpRequest> RoutedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t RoutedHttpServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

size_t RoutedHttpServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool RoutedHttpServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::string RoutedHttpServer::rawResponse(int status, const std::string& body, const std::vector<std::string>& headers) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return r;
}

bool RoutedHttpServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void RoutedHttpServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, d, [&] { return stopping_; });
}

void RoutedHttpServer::acceptLoop() {
  while (true) {
    const int fd = ::accept4(impl_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    {
      std::lock_guard lock(mutex_);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      impl_->openFds.push_back(fd);
      ++connections_;
    }
    impl_->workers.remove_if([](Impl::Worker& w) {
      if (!w.done) return false;
      w.thread.join();
      return true;
    });
    auto& w = impl_->workers.emplace_back();
    w.thread = std::thread([this, fd, &w] {
      // A client that goes while TLS writes must not end the process: the write fails instead.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      serve(fd);
      w.done = true;
    });
  }
}

void RoutedHttpServer::serve(int fd) {
  SSL* ssl = nullptr;
  bool ready = true;
  if (impl_->tls) {
    ssl = SSL_new(impl_->tls);
    ready = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
    ERR_clear_error();
  }
  {
    Connection conn(*this, fd, ssl);
    std::string in;
    for (HttpRequest req; ready && !stopping() && conn.readRequest(in, req); req = HttpRequest()) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      changed_.notify_all();
      if (!serveOne(conn, req)) break;
    }
    if (ssl && ready) SSL_shutdown(ssl);
  }
  ::shutdown(fd, SHUT_WR);
  std::lock_guard lock(mutex_);
  impl_->openFds.erase(std::remove(impl_->openFds.begin(), impl_->openFds.end(), fd), impl_->openFds.end());
  ::close(fd);
}

bool RoutedHttpServer::serveOne(Connection& conn, const HttpRequest& req) {
  Route found;
  HttpRequest routed = req;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : routes_) {
      routed.pathParams.clear();
      if ((r.method == "*" || r.method == req.method) && matchRoutePath(r.path, req.path, routed.pathParams)) {
        found = r;
        break;
      }
    }
  }
  if (found.raw) {
    found.raw(routed, conn);
    return false;
  }
  const HttpReply reply = found.handler ? found.handler(routed) : HttpReply{404, "not found"};
  if (reply.delay.count() > 0) pause(reply.delay);
  if (stopping()) return false;
  if (reply.hang) {
    conn.hang();
    return false;
  }
  const std::vector<HttpReply::Chunk> pieces =
      reply.chunks.empty() ? std::vector<HttpReply::Chunk>{{std::chrono::milliseconds(0), reply.body}} : reply.chunks;
  const size_t size = reply.fullBody().size();
  const size_t announced = reply.contentLength.value_or(size);
  // Past a false length or a cut the client cannot find the next reply's start.
  const bool close = reply.close || conn.http10() || lower(req.header("connection")) == "close" ||
                     announced != size || reply.cutAfter.has_value();
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(announced) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  size_t budget = reply.cutAfter.value_or(size);
  for (const auto& piece : pieces) {
    if (piece.after.count() > 0) {
      if (!conn.send(out)) return false;
      out.clear();
      pause(piece.after);
      if (stopping()) return false;
    }
    const size_t take = std::min(budget, piece.bytes.size());
    out.append(piece.bytes, 0, take);
    budget -= take;
    if (budget == 0) break;
  }
  return conn.send(out) && !close;
}

std::string HttpReply::fullBody() const {
  if (chunks.empty()) return body;
  std::string all;
  for (const auto& c : chunks) all += c.bytes;
  return all;
}

}  // namespace qirvo::standins
