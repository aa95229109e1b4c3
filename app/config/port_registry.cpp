/*
 * Records which key holds which port and decides on each claim whether the requested port is
 * granted, kept with a message, or replaced. A port is checked against those of other keys and,
 * when probing is on, against the system by binding a socket that is closed again at once. With
 * automatic switching, a refused port leads to a search through the caller's candidates and then
 * the configured fallback range. A probe reserves nothing, so another process can still take the
 * port before the caller binds it. The list is used without a lock, so calls from several threads
 * must be serialized.
 */
#include "app/config/port_registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qirvo::config {

namespace {

constexpr const char* kOutOfRange = "is outside valid port range";

// The storage is large and aligned enough for either family; length tells bind how much of it is
// in use.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
};

SocketAddress socketAddress(const std::string& address, int port) {
  SocketAddress out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  // Only address literals are accepted and no name is looked up, so "localhost" ends in the
  // exception below.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    // The cast keeps the low 16 bits, so callers must pass at most 65535: 65536 would turn into 0,
    // and bind would then pick some free port and succeed.
    v4->sin_port = htons(static_cast<uint16_t>(port));
    out.length = sizeof(sockaddr_in);
    out.family = AF_INET;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    out.length = sizeof(sockaddr_in6);
    out.family = AF_INET6;
  } else {
    throw std::invalid_argument("not an IP address literal");
  }
  return out;
}

class Socket {
 public:
  // The object owns the descriptor, which is why it cannot be copied: two owners would close it
  // twice. Failing to create a socket throws, so that it is not mistaken for an occupied port.
  Socket(int family, int type) : fd_(::socket(family, type | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "port probe socket");
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void setFlag(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

}  // namespace

bool tcpPortFree(int port, const std::string& address) {
  const SocketAddress sa = socketAddress(address, port);
  Socket s(sa.family, SOCK_STREAM);
  // Lets bind succeed while old connections of a closed server linger in TIME_WAIT; a socket
  // listening on the same address and port still makes it fail.
  setFlag(s.fd(), SOL_SOCKET, SO_REUSEADDR, 1);
  // With the flag off, a probe of "::" covers IPv4 as well, so a port taken only there is also
  // found busy.
  if (sa.family == AF_INET6) setFlag(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&sa.storage), sa.length) != 0) return false;
  return ::listen(s.fd(), SOMAXCONN) == 0;
}

bool udpPortFree(int port, const std::string& address) {
  const SocketAddress sa = socketAddress(address, port);
  // SO_REUSEADDR is left out here, since UDP sockets that set it can share a port and a conflict
  // could go unseen.
  Socket s(sa.family, SOCK_DGRAM);
  if (sa.family == AF_INET6) setFlag(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
  return ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&sa.storage), sa.length) == 0;
}

bool probePortFree(int port, const std::optional<std::string>& address, PortProbeProtocol protocol) {
  // A port below 1 occupies nothing, so there is nothing to probe.
  if (port < 1) return true;
  const std::string& host = address ? *address : std::string("0.0.0.0");
  if (!tcpPortFree(port, host)) return false;
  return protocol == PortProbeProtocol::tcp || udpPortFree(port, host);
}

QCoro::Task<PortClaimResult> PortRegistry::claim(std::string key, long long port, PortClaimOptions options) {
  if (port < 1) {
    release(key);
    co_return PortClaimResult{};
  }
  if (port > 65535) {
    std::optional<int> p;
    if (options.autoSwitch)
      p = findFreePort(options.address, options.candidates, key, port, options.probe, options.protocol);
    if (p) {
      registerPort(key, *p);
    } else {
      release(key);
    }
    co_return PortClaimResult{p, kOutOfRange};
  }
  // The checks above leave 1 to 65535, so the narrowing loses nothing.
  const int requested = static_cast<int>(port);
  auto message = checkPort(requested, options.address, key, options.probe, options.protocol);
  if (!message) {
    registerPort(key, requested);
    co_return PortClaimResult{requested, std::nullopt};
  }
  // The key gets the port despite the conflict, and the message tells the caller about it. Two
  // keys can therefore hold the same port.
  if (!options.autoSwitch) {
    registerPort(key, requested);
    co_return PortClaimResult{requested, std::move(message)};
  }
  // The message still describes the requested port: if 7890 is held by "a" and candidate 7891 is
  // free, the result is 7891 with "conflicts with a". If nothing is free, the key also loses the
  // port it held before.
  auto p = findFreePort(options.address, options.candidates, key, port, options.probe, options.protocol);
  if (p) {
    registerPort(key, *p);
  } else {
    release(key);
  }
  co_return PortClaimResult{p, std::move(message)};
}

void PortRegistry::registerPort(const std::string& key, int port) {
  for (auto& [k, p] : ports_)
    if (k == key) {
      // Overwriting in place keeps one port per key and the key's position, which decides whom
      // holderOf names when several keys share a port.
      p = port;
      return;
    }
  ports_.emplace_back(key, port);
}

void PortRegistry::release(const std::string& key) {
  std::erase_if(ports_, [&](const auto& entry) { return entry.first == key; });
}

void PortRegistry::releaseAll(const std::vector<std::string>& keys) {
  for (const auto& key : keys) release(key);
}

std::optional<int> PortRegistry::portOf(const std::string& key) const {
  for (const auto& [k, p] : ports_)
    if (k == key) return p;
  return std::nullopt;
}

std::optional<std::string> PortRegistry::holderOf(int port, const std::string& key) const {
  for (const auto& [k, p] : ports_)
    if (p == port && k != key) return k;
  return std::nullopt;
}

std::optional<std::string> PortRegistry::checkPort(int port, const std::optional<std::string>& address,
                                                   const std::string& key, bool probe,
                                                   PortProbeProtocol protocol) const {
  const auto holder = holderOf(port, key);
  // The probe runs even when a holder is known, so the message can give both causes. With probing
  // off the port counts as free.
  const bool free = !probe || probePortFree(port, address, protocol);
  if (holder && !free) return "conflicts with " + *holder + " and is unavailable";
  if (holder) return "conflicts with " + *holder;
  if (free) return std::nullopt;
  return std::string("is unavailable");
}

std::optional<int> PortRegistry::findFreePort(const std::optional<std::string>& address,
                                              const std::vector<int>& candidates, const std::string& key,
                                              long long port, bool probe, PortProbeProtocol protocol) const {
  for (int c : candidates) {
    // The requested port has already been refused, so it is not tried again; the remaining
    // candidates are tried in the caller's order.
    if (c == port || c < 1 || c > 65535) continue;
    if (!checkPort(c, address, key, probe, protocol)) return c;
  }
  // Both ends are included and the values are not range-checked here, so the settings must stay
  // within 1 to 65535. A first value above the last makes the range empty.
  for (int c = settings_.fallbackFirst; c <= settings_.fallbackLast; ++c) {
    if (c == port) continue;
    if (!checkPort(c, address, key, probe, protocol)) return c;
  }
  return std::nullopt;
}

}  // namespace qirvo::config
