#include "tools/standins/core/loopback_listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/standins/core/safety_guards.h"

namespace qirvo::standin {

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kBindHost = "127.0.0.1";
constexpr std::size_t kMaxHeader = 16 * 1024;

int portOf(const Json& v) {
  long long p = 0;
  if (v.is_number_integer()) p = v.get<long long>();
  else if (v.is_number_float()) p = static_cast<long long>(v.get<double>());
  else if (v.is_string()) p = std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
  return p > 0 && p <= 65535 ? static_cast<int>(p) : 0;
}

// "0.0.0.0:1053", ":1053", "[::]:1053" → 1053.
int portOfAddress(const std::string& address) {
  const auto colon = address.rfind(':');
  return colon == std::string::npos ? 0 : portOf(Json(address.substr(colon + 1)));
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool sendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
bool sendAll(int fd, const std::string& s) { return sendAll(fd, s.data(), s.size()); }

// Waits for input up to the idle limit; false on time-out, error or stop.
bool waitReadable(int fd, std::chrono::milliseconds idle) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(idle.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Reads up to n bytes exactly; false when the peer went or idled.
bool readExact(int fd, unsigned char* out, std::size_t n, std::chrono::milliseconds idle) {
  while (n > 0) {
    if (!waitReadable(fd, idle)) return false;
    const ssize_t r = ::recv(fd, out, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// A TCP connection to a loopback host; -1 for any other host or a failure.
int connectLoopback(const std::string& host, int port) {
  if (!isLoopbackHost(host) || port <= 0 || port > 65535) return -1;
  std::string h = host == "localhost" ? std::string("127.0.0.1") : host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(*v4);
  } else if (inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(*v6);
  } else {
    return -1;
  }
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies both ways until one side closes or both idle past the limit.
void relay(int a, int b, std::chrono::milliseconds idle) {
  char buf[16 * 1024];
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(p, 2, static_cast<int>(idle.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !sendAll(p[1 - i].fd, buf, static_cast<std::size_t>(n))) return;
    }
  }
}

// host:port of a CONNECT target or of an absolute URI's authority.
bool splitHostPort(const std::string& authority, int defaultPort, std::string& host, int& port) {
  std::string a = authority;
  port = defaultPort;
  if (!a.empty() && a.front() == '[') {
    const auto close = a.find(']');
    if (close == std::string::npos) return false;
    host = a.substr(1, close - 1);
    if (close + 1 < a.size()) {
      if (a[close + 1] != ':') return false;
      port = portOf(Json(a.substr(close + 2)));
    }
  } else {
    const auto colon = a.rfind(':');
    if (colon != std::string::npos) {
      host = a.substr(0, colon);
      port = portOf(Json(a.substr(colon + 1)));
    } else {
      host = a;
    }
  }
  return !host.empty() && port > 0;
}

void serveHttp(int client, std::string head, std::chrono::milliseconds idle) {
  char buf[4096];
  std::size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kMaxHeader || !waitReadable(client, idle)) return;
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::string rest = head.substr(end + 4);
  const std::string header = head.substr(0, end + 2);
  const auto lineEnd = header.find("\r\n");
  const std::string requestLine = header.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) {
    sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::string method = requestLine.substr(0, sp1);
  const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  std::string host;
  int port = 0;
  std::string forwarded;
  if (method == "CONNECT") {
    if (!splitHostPort(target, 0, host, port)) host.clear();
  } else if (lower(target.substr(0, 7)) == "http://") {
    const auto slash = target.find('/', 7);
    const std::string authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    if (!splitHostPort(authority, 80, host, port)) host.clear();
    // Origin form towards the server, one request per connection, no proxy headers.
    forwarded = method + " " + (slash == std::string::npos ? std::string("/") : target.substr(slash)) + " " + version + "\r\n";
    std::size_t pos = lineEnd + 2;
    while (pos < header.size()) {
      const auto next = header.find("\r\n", pos);
      const std::string line = header.substr(pos, next - pos);
      pos = next + 2;
      const std::string name = lower(line.substr(0, line.find(':')));
      if (name.rfind("proxy-", 0) == 0 || name == "connection" || name == "keep-alive") continue;
      forwarded += line + "\r\n";
    }
    forwarded += "Connection: close\r\n\r\n" + rest;
  } else {
    sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (host.empty() || !isLoopbackHost(host)) {
    sendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const int upstream = connectLoopback(host, port);
  if (upstream < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  bool ok = true;
  if (method == "CONNECT")
    ok = sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && (rest.empty() || sendAll(upstream, rest));
  else
    ok = sendAll(upstream, forwarded);
  if (ok) relay(client, upstream, idle);
  ::close(upstream);
}

void socksReply(int client, unsigned char code) {
  const unsigned char reply[] = {5, code, 0, 1, 127, 0, 0, 1, 0, 0};
  sendAll(client, reinterpret_cast<const char*>(reply), sizeof reply);
}

void serveSocks5(int client, std::chrono::milliseconds idle) {
  unsigned char b[262];
  if (!readExact(client, b, 1, idle)) return;  // the method count; the version byte was read
  const std::size_t methods = b[0];
  if (!readExact(client, b, methods, idle)) return;
  if (std::find(b, b + methods, 0) == b + methods) {
    const unsigned char refuse[] = {5, 0xFF};
    sendAll(client, reinterpret_cast<const char*>(refuse), sizeof refuse);
    return;
  }
  const unsigned char accept[] = {5, 0};
  if (!sendAll(client, reinterpret_cast<const char*>(accept), sizeof accept)) return;
  if (!readExact(client, b, 4, idle) || b[0] != 5) return;
  const unsigned char command = b[1], type = b[3];
  std::string host;
  if (type == 1) {
    if (!readExact(client, b, 4, idle)) return;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, b, text, sizeof text);
    host = text;
  } else if (type == 3) {
    if (!readExact(client, b, 1, idle)) return;
    const std::size_t n = b[0];
    if (!readExact(client, b, n, idle)) return;
    host.assign(reinterpret_cast<char*>(b), n);
  } else if (type == 4) {
    if (!readExact(client, b, 16, idle)) return;
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, b, text, sizeof text);
    host = text;
  } else {
    return socksReply(client, 0x08);  // address type not supported
  }
  if (!readExact(client, b, 2, idle)) return;
  const int port = (b[0] << 8) | b[1];
  if (command != 1) return socksReply(client, 0x07);  // only CONNECT
  if (!isLoopbackHost(host)) return socksReply(client, 0x02);  // not allowed by the rules
  const int upstream = connectLoopback(host, port);
  if (upstream < 0) return socksReply(client, 0x05);
  socksReply(client, 0x00);
  relay(client, upstream, idle);
  ::close(upstream);
}

int bindSocket(int type, int port, std::string& error) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, kBindHost, &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
    const int code = errno;
    ::close(fd);
    error = std::string(type == SOCK_STREAM ? "listen tcp " : "listen udp ") + kBindHost + ":" + std::to_string(port) +
            ": bind: " + lower(std::strerror(code));
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<ListenerSpec> listenerSpecs(const Json& config, const Json& liveSettings) {
  std::vector<ListenerSpec> specs;
  auto setting = [&](const char* key) {
    if (liveSettings.is_object() && liveSettings.contains(key)) return portOf(liveSettings[key]);
    return config.is_object() && config.contains(key) ? portOf(config[key]) : 0;
  };
  if (int p = setting("mixed-port")) specs.push_back({"mixed", p, true, false});
  if (int p = setting("port")) specs.push_back({"http", p, true, false});
  if (int p = setting("socks-port")) specs.push_back({"socks", p, true, false});
  if (config.is_object() && config.contains("listeners") && config["listeners"].is_array()) {
    for (const auto& l : config["listeners"]) {
      if (!l.is_object()) continue;
      const int p = l.contains("port") ? portOf(l["port"]) : 0;
      if (!p) continue;
      const std::string type = l.value("type", std::string());
      const bool serves = type == "mixed" || type == "http" || type == "socks" || type == "socks5";
      specs.push_back({l.value("name", type), p, serves, false});
    }
  }
  if (config.is_object() && config.contains("dns") && config["dns"].is_object()) {
    const Json& dns = config["dns"];
    const bool enabled = !dns.contains("enable") || !dns["enable"].is_boolean() || dns["enable"].get<bool>();
    if (enabled && dns.contains("listen") && dns["listen"].is_string()) {
      if (int p = portOfAddress(dns["listen"].get<std::string>())) specs.push_back({"dns", p, false, true});
    }
  }
  return specs;
}

bool listenersEnabledByEnvironment() {
  const char* v = std::getenv("QIRVO_STANDIN_LISTENERS");
  return v && std::string(v) == "1";
}

LoopbackListeners::~LoopbackListeners() { stop(); }

std::optional<std::string> LoopbackListeners::start(const std::vector<ListenerSpec>& specs) {
  stop();
  if (!isLoopbackHost(kBindHost)) return std::string("refusing a non-loopback bind address");
  for (const ListenerSpec& spec : specs) {
    std::string error;
    const int tcp = bindSocket(SOCK_STREAM, spec.port, error);
    if (tcp >= 0) listening_.push_back({tcp, spec, false});
    const int udp = tcp >= 0 && spec.udp ? bindSocket(SOCK_DGRAM, spec.port, error) : -1;
    if (udp >= 0) listening_.push_back({udp, spec, true});
    if (tcp < 0 || (spec.udp && udp < 0)) {
      closeListening();
      return spec.name + " listener error: " + error;
    }
  }
  if (listening_.empty()) return std::nullopt;
  specs_ = specs;
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
    closeListening();
    return std::string("pipe: ") + std::strerror(errno);
  }
  wakeRead_ = p[0];
  wakeWrite_ = p[1];
  stopping_ = false;
  acceptor_ = std::thread([this] { acceptLoop(); });
  return std::nullopt;
}

void LoopbackListeners::closeListening() {
  for (Bound& b : listening_) ::close(b.fd);
  listening_.clear();
}

void LoopbackListeners::stop() {
  if (acceptor_.joinable()) {
    stopping_ = true;
    const char b = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &b, 1);
    acceptor_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
  }
  closeListening();
  specs_.clear();
  std::unique_lock lock(mutex_);
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait_for(lock, std::chrono::seconds(2), [this] { return connections_.empty(); });
}

void LoopbackListeners::acceptLoop() {
  std::vector<pollfd> fds;
  for (const Bound& b : listening_) fds.push_back({b.fd, POLLIN, 0});
  fds.push_back({wakeRead_, POLLIN, 0});
  while (!stopping_) {
    const int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || stopping_) return;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const Bound& bound = listening_[i];
      if (bound.udp) {  // held, never answered
        char drop[512];
        [[maybe_unused]] auto n = ::recv(bound.fd, drop, sizeof drop, MSG_DONTWAIT);
        continue;
      }
      const int client = ::accept4(bound.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      if (connections_.size() >= limits_.maxConnections || !bound.spec.serves) {
        ::close(client);
        continue;
      }
      connections_.insert(client);
      std::thread([this, client] { serve(client, true); }).detach();
    }
  }
}

void LoopbackListeners::serve(int client, bool serves) {
  unsigned char first = 0;
  if (serves && readExact(client, &first, 1, limits_.idleTimeout)) {
    if (first == 5)
      serveSocks5(client, limits_.idleTimeout);
    else
      serveHttp(client, std::string(1, static_cast<char>(first)), limits_.idleTimeout);
  }
  std::lock_guard lock(mutex_);
  ::close(client);
  connections_.erase(client);
  idle_.notify_all();
}

}  // namespace qirvo::standin
