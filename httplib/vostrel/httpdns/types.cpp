#include "httplib/vostrel/httpdns/types.h"

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <thread>

#include "httplib/vostrel/httpdns/crypto.h"

namespace corvel::httpdns {
namespace {

class SystemClock final : public Clock {
 public:
  SteadyClock::time_point now() const override { return SteadyClock::now(); }
  WallClock::time_point wallNow() const override { return WallClock::now(); }
  bool sleepFor(const Context& ctx, Duration d) const override { return !ctx.waitFor(d); }
};

// One marker per operation name, so the op of an error stays readable from the value.
const Error& opMarker(const std::string& op) {
  // Never destroyed, like the errors below: lookups may still end while the process exits.
  static std::mutex m;
  static std::map<std::string, Error>& markers = *new std::map<std::string, Error>();
  std::lock_guard lock(m);
  auto it = markers.find(op);
  if (it == markers.end()) it = markers.emplace(op, Error::make("httpdns op " + op)).first;
  return it->second;
}

}  // namespace

std::shared_ptr<const Clock> systemClock() {
  static const auto& clock = *new std::shared_ptr<const Clock>(std::make_shared<SystemClock>());
  return clock;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string dataModeText(uint8_t mode) {
  switch (mode) {
    case 0: return "plain";
    case 1: return "aes-cbc-128";
    case 2: return "aes-gcm-128";
    default: return formatText("unknown(%d)", {static_cast<int>(mode)});
  }
}
std::string dataModeText(ResolveDataMode mode) { return dataModeText(static_cast<uint8_t>(mode)); }

Result<ResolveDataMode> parseResolveDataMode(std::string_view text) {
  const std::string t = toLower(trimSpace(text));
  if (t.empty() || t == "0" || t == "plain") return ResolveDataMode::plain;
  if (t == "1" || t == "aes128" || t == "aes-cbc" || t == "aes-cbc-128") return ResolveDataMode::aesCbc128;
  if (t == "2" || t == "aes-gcm" || t == "aes-gcm-128") return ResolveDataMode::aesGcm128;
  return errorf("unsupported resolve data mode %q", text);
}

std::vector<std::string> builtinBootstrapIPs() {
  return {"203.107.1.1",   "203.107.1.97",    "203.107.1.100", "203.119.238.240", "106.11.25.239",
          "59.82.99.47",   "47.56.234.194",   "47.56.119.115", "161.117.200.122", "47.74.222.190"};
}
std::vector<std::string> builtinAdditionalServiceIPs() {
  const auto all = builtinBootstrapIPs();
  return {all.end() - 4, all.end()};
}
std::string builtinBootstrapDomain() { return "resolvers-cn.httpdns.aliyuncs.com"; }
std::string builtinSNIHost() { return builtinBootstrapIPs().front(); }

const Error& invalidConfigurationError() {
  static const Error& e = *new Error(Error::make("invalid configuration"));
  return e;
}
const Error& serviceUnavailableError() {
  static const Error& e = *new Error(Error::make("service unavailable"));
  return e;
}

Error Config::Validate() {
  if (AccountID.empty()) return invalidConfigurationError();
  if (Timeout <= Duration::zero()) Timeout = std::chrono::seconds(5);
  if (MaxRetries < 0) MaxRetries = 0;
  if (BootstrapIPs.empty()) BootstrapIPs = builtinBootstrapIPs();
  if (BootstrapDomain.empty()) BootstrapDomain = builtinBootstrapDomain();
  if (!AdditionalServiceIPs) AdditionalServiceIPs = builtinAdditionalServiceIPs();
  if (SignatureExpireTime <= Duration::zero()) SignatureExpireTime = std::chrono::seconds(30);
  if (DataMode != ResolveDataMode::plain) {
    if (DataSecretKey.empty() || !decodeDataSecretKey(DataSecretKey)) return invalidConfigurationError();
  }
  if (HTTPSSNIHost.empty()) HTTPSSNIHost = builtinSNIHost();
  if (EnablePersistentCache && !EnableMemoryCache) EnablePersistentCache = false;
  if (CacheExpireThreshold < Duration::zero()) CacheExpireThreshold = Duration::zero();
  if (!TimeSource) TimeSource = systemClock();
  return {};
}

ResolveOption WithIPv4Only() {
  return [](ResolveOptions& o) { o.QueryType = "4"; };
}
ResolveOption WithIPv6Only() {
  return [](ResolveOptions& o) { o.QueryType = "6"; };
}
ResolveOption WithClientIP(std::string ip) {
  return [ip = std::move(ip)](ResolveOptions& o) { o.ClientIP = ip; };
}
ResolveOption WithTimeout(Duration timeout) {
  return [timeout](ResolveOptions& o) { o.Timeout = timeout; };
}

std::string resolveSourceText(int source) { return source == 0 ? "HTTPDNS" : "Unknown"; }

Error HTTPDNSError::toError() const {
  std::string text = Domain.empty() ? formatText("httpdns %s: %v", {Op, Err})
                                    : formatText("httpdns %s %s: %v", {Op, Domain, Err});
  return Error::wrap(std::move(text), {Err, opMarker(Op)});
}

Error httpdnsError(std::string op, std::string domain, Error err) {
  return HTTPDNSError{std::move(op), std::move(domain), std::move(err)}.toError();
}

std::optional<std::string> httpdnsErrorOp(const Error& e) {
  if (!e || e.wrapped().size() != 2) return std::nullopt;
  const Error& marker = e.wrapped()[1];
  const std::string& t = marker.text();
  static constexpr std::string_view prefix = "httpdns op ";
  if (t.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string op = t.substr(prefix.size());
  if (!(opMarker(op) == marker)) return std::nullopt;
  return op;
}

std::optional<std::string> canonicalIP(std::string_view text) {
  const std::string s(text);
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) {
    inet_ntop(AF_INET, buf, out, sizeof out);
    return std::string(out);
  }
  if (s.find('%') == std::string::npos && inet_pton(AF_INET6, s.c_str(), buf) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped, mapped + 12, buf)) {
      inet_ntop(AF_INET, buf + 12, out, sizeof out);
      return std::string(out);
    }
    inet_ntop(AF_INET6, buf, out, sizeof out);
    return std::string(out);
  }
  return std::nullopt;
}

bool isIPv4Text(std::string_view text) {
  const std::string s(text);
  unsigned char buf[4];
  return inet_pton(AF_INET, s.c_str(), buf) == 1;
}

}  // namespace corvel::httpdns
