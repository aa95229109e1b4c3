#include "httplib/vostrel/resolverset/dialer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "httplib/vostrel/core/background.h"

namespace corvel::vostrel {
namespace {

std::string squash(std::string_view s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// 4: IPv4 (also IPv4-mapped), 6: IPv6, 0: not an address.
int ipFamily(const std::string& ip, sockaddr_storage* out = nullptr) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    if (out) {
      auto* a = reinterpret_cast<sockaddr_in*>(out);
      a->sin_family = AF_INET;
      a->sin_addr = v4;
    }
    return 4;
  }
  if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    if (out) {
      auto* a = reinterpret_cast<sockaddr_in6*>(out);
      a->sin6_family = AF_INET6;
      a->sin6_addr = v6;
    }
    return IN6_IS_ADDR_V4MAPPED(&v6) ? 4 : 6;
  }
  return 0;
}

Result<int> connectOnce(const Context& ctx, const std::string& ip, int port, Duration timeout) {
  sockaddr_storage ss{};
  if (!ipFamily(ip, &ss)) return errorf("invalid IP address %q", ip);
  socklen_t len;
  if (ss.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
  } else {
    reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
  }
  const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errorf("socket: %s", std::strerror(errno));
  const std::string target = (ss.ss_family == AF_INET6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
  const auto fail = [&](const std::string& why) -> Result<int> {
    ::close(fd);
    return errorf("dial tcp %s: %s", target, why);
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS)
    return fail(std::strerror(errno));
  const auto deadline = timeout > Duration::zero() ? SteadyClock::now() + timeout : SteadyClock::time_point::max();
  while (true) {
    if (Error e = ctx.err()) {
      ::close(fd);
      return e;
    }
    if (SteadyClock::now() >= deadline) return fail("i/o timeout");
    pollfd p{fd, POLLOUT, 0};
    const int n = poll(&p, 1, 10);
    if (n < 0 && errno != EINTR) return fail(std::strerror(errno));
    if (n > 0) {
      int err = 0;
      socklen_t el = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
      if (err) return fail(std::strerror(err));
      const int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
  }
}

}  // namespace

bool isIPLiteral(const std::string& host) { return ipFamily(host) != 0; }

Result<std::pair<std::string, std::string>> splitHostPort(const std::string& address) {
  const auto bad = [&](const char* why) { return errorf("invalid address %q: %w", address, Error::make(why)); };
  if (!address.empty() && address[0] == '[') {
    const size_t close = address.find(']');
    if (close == std::string::npos) return bad("missing ']' in address");
    if (close + 1 >= address.size() || address[close + 1] != ':') return bad("missing port in address");
    return std::pair{address.substr(1, close - 1), address.substr(close + 2)};
  }
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return bad("missing port in address");
  if (address.find(':') != colon) return bad("too many colons in address");
  return std::pair{address.substr(0, colon), address.substr(colon + 1)};
}

Dialer::Dialer(ResolverPtr root, DialerOptions options)
    : root_(std::move(root)),
      timeout_(options.Timeout),
      addressFamily_(squash(options.AddressFamily)),
      logger_(options.Logger ? options.Logger : std::make_shared<NopLogger>()) {
  if (addressFamily_.empty()) addressFamily_ = "auto";
}

std::shared_ptr<Dialer> NewDialer(ResolverPtr root, DialerOptions options) {
  return std::make_shared<Dialer>(std::move(root), std::move(options));
}

Result<AddressFamilies> Dialer::effectiveAddressFamilies(const std::string& network) const {
  AddressFamilies policy;
  if (addressFamily_ == "auto" || addressFamily_ == "prefer_ipv4" || addressFamily_ == "prefer_ipv6") policy = {true, true};
  else if (addressFamily_ == "ipv4_only") policy = {true, false};
  else if (addressFamily_ == "ipv6_only") policy = {false, true};
  else return errorf("unsupported address family policy %q", addressFamily_);
  const std::string net = squash(network);
  AddressFamilies allowed{true, true};
  if (!net.empty() && net.back() == '4') allowed = {true, false};
  else if (!net.empty() && net.back() == '6') allowed = {false, true};
  AddressFamilies out{policy.ipv4 && allowed.ipv4, policy.ipv6 && allowed.ipv6};
  if (!out.ipv4 && !out.ipv6) return errorf("address family policy %q conflicts with network %q", addressFamily_, network);
  return out;
}

Error Dialer::validateDialIP(const std::string& network, const std::string& ip) const {
  auto families = effectiveAddressFamilies(network);
  if (!families) return families.error();
  const int f = ipFamily(ip);
  if ((f == 4 && families->ipv4) || (f == 6 && families->ipv6)) return {};
  return errorf("IP address %q is not allowed for network %q", ip, network);
}

Result<std::vector<RecordType>> Dialer::queryTypesForLookup(const std::string& network) const {
  auto families = effectiveAddressFamilies(network);
  if (!families) return families.error();
  std::vector<RecordType> types;
  if (families->ipv4) types.push_back(kTypeA);
  if (families->ipv6) types.push_back(kTypeAAAA);
  return types;
}

Result<Records> Dialer::lookup(const Context& ctx, const std::string& host, const std::string& network) const {
  if (!root_) return Error::make("no resolver configured");
  auto types = queryTypesForLookup(network);
  if (!types) return types.error();
  // Answers the tree holds (a cache's) come first: when it has one for every
  // type, the lookup asks no one and starts no task.
  bool firstCached = false;
  {
    Records cached;
    size_t found = 0;
    for (const RecordType t : *types) {
      auto hit = root_->CachedAnswer(host, t);
      if (!hit) break;
      cached.insert(cached.end(), hit->begin(), hit->end());
      ++found;
    }
    if (found == types->size() && found != 0) return cached;
    firstCached = found > 0;
  }
  struct Answer {
    RecordType type;
    Result<Records> result;
  };
  struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Answer> answers;
  };
  auto queue = std::make_shared<Queue>();
  const auto query = [queue, root = root_, ctx, host](RecordType t) {
    auto r = root->ResolveType(ctx, host, t);
    std::lock_guard lock(queue->m);
    queue->answers.push_back({t, std::move(r)});
    queue->cv.notify_all();
  };
  // The first type is asked on this thread, which waits anyway. The others go to
  // the background pool, which starts them unless this thread, done with the
  // first within a moment (an answer from a cache), asks them itself: then a
  // lookup costs no thread switch. When the first type is not in a cache its
  // answer comes from the network, so the others start at once instead of
  // waiting out that moment behind it.
  constexpr Duration kInlineGrace = std::chrono::microseconds(300);
  const Duration grace = firstCached ? kInlineGrace : Duration::zero();
  std::vector<BackgroundTask> others;
  for (size_t i = 1; i < types->size(); ++i)
    others.push_back(BackgroundPool::shared().spawnAfter(grace, [query, t = (*types)[i]] { query(t); }));
  if (!types->empty()) query(types->front());
  for (auto& task : others) task.runHereIfPending();
  std::unique_lock lock(queue->m);
  BackgroundPool::shared().waitAside(lock, queue->cv, [&] { return queue->answers.size() == types->size(); });
  Records records;
  std::vector<Error> errors;
  for (auto& a : queue->answers) {
    const std::string name(recordTypeText(a.type));
    if (!a.result) {
      logger_->Debug("query type failed", {{"type", name}, {"error", a.result.error().text()}});
      errors.push_back(errorf("%s query failed: %w", name, a.result.error()));
      continue;
    }
    records.insert(records.end(), a.result->begin(), a.result->end());
  }
  if (!records.empty() || errors.empty()) return records;
  return errors.size() == 1 ? errors[0] : Error::join(errors);
}

std::vector<std::string> Dialer::orderIPsForNetwork(const AddressFamilies& families, std::vector<std::string> v4,
                                                    std::vector<std::string> v6) const {
  if (families.ipv4 && !families.ipv6) return v4;
  if (families.ipv6 && !families.ipv4) return v6;
  if (addressFamily_ == "prefer_ipv6") {
    v6.insert(v6.end(), v4.begin(), v4.end());
    return v6;
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

Result<std::vector<std::string>> Dialer::lookupIPsForNetwork(const Context& ctx, const std::string& host,
                                                             const std::string& network) const {
  auto records = lookup(ctx, host, network);
  if (!records) return records.error();
  std::vector<std::string> v4, v6;
  for (const auto& r : *records) {
    if (r.Type != kTypeA && r.Type != kTypeAAAA) continue;
    const int f = ipFamily(r.Value);
    if (f == 4) v4.push_back(r.Value);
    else if (f == 6) v6.push_back(r.Value);
  }
  auto families = effectiveAddressFamilies(network);
  if (!families) return families.error();
  auto ordered = orderIPsForNetwork(*families, std::move(v4), std::move(v6));
  if (ordered.empty()) return errorf("no IP addresses found for %s", host);
  return ordered;
}

Result<int> Dialer::DialContext(const Context& ctx, const std::string& network, const std::string& address) const {
  auto hp = splitHostPort(address);
  if (!hp) return hp.error();
  const auto& [host, portText] = *hp;
  int port = 0;
  for (char c : portText) {
    if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535)
      return errorf("invalid address %q: %w", address, Error::make("invalid port"));
    port = port * 10 + (c - '0');
  }
  if (portText.empty() || port > 65535) return errorf("invalid address %q: %w", address, Error::make("invalid port"));
  if (isIPLiteral(host)) {
    if (Error e = validateDialIP(network, host)) return e;
    return connectOnce(ctx, host, port, timeout_);
  }
  auto ips = lookupIPsForNetwork(ctx, host, network);
  if (!ips) return errorf("DNS lookup failed for %s: %w", host, ips.error());
  Error last;
  for (const auto& ip : *ips) {
    auto fd = connectOnce(ctx, ip, port, timeout_);
    if (fd) return fd;
    last = fd.error();
    logger_->Debug("connection failed, trying next IP", {{"ip", ip}, {"error", last.text()}});
    if (ctx.done()) break;
  }
  return errorf("failed to connect to %s: %w", host, last);
}

Error Dialer::Close() {
  if (!root_) return {};
  return closeResolver(root_);
}

}  // namespace corvel::vostrel
