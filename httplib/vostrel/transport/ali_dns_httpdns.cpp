#include "httplib/vostrel/transport/ali_dns_httpdns.h"

#include <openssl/evp.h>

#include "httplib/common/json.h"
#include "httplib/common/url.h"
#include "httplib/vostrel/core/background.h"
#include "httplib/vostrel/core/mailbox.h"

namespace corvel::vostrel::transport {
namespace {

constexpr int kRcodeNXDOMAIN = 3;

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Member names are matched without regard to case; an exact match wins.
const Json* member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const Json* folded = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == name) return &it.value();
    if (!folded && equalFold(it.key(), name)) folded = &it.value();
  }
  return folded;
}

Result<uint64_t> unsignedMember(const Json& obj, std::string_view name, uint64_t max) {
  const Json* v = member(obj, name);
  if (!v || v->is_null()) return uint64_t{0};
  if (!v->is_number_integer() || (v->is_number_integer() && v->get<int64_t>() < 0 && !v->is_number_unsigned()))
    return errorf("json: cannot unmarshal %s into field %s", std::string(v->type_name()), std::string(name));
  const uint64_t n = v->get<uint64_t>();
  if (n > max) return errorf("json: cannot unmarshal number %d into field %s", n, std::string(name));
  return n;
}

struct decoded {
  Result<Records> records = Records{};
  bool dnsLevel = false;  // the service answered for the name; another address would say the same
};

decoded decodeResponse(const std::string& address, const std::string& body) {
  auto fail = [&](Error e, bool dnsLevel = false) {
    decoded d;
    d.records = std::move(e);
    d.dnsLevel = dnsLevel;
    return d;
  };
  auto json = parseJson(body);
  if (!json) return fail(errorf("%s decode response: %w", address, json.error()));
  if (!json->is_object()) return fail(errorf("%s decode response: %w", address, Error::make("json: cannot unmarshal into response")));
  int64_t status = 0;
  if (const Json* s = member(*json, "Status"); s && !s->is_null()) {
    if (!s->is_number_integer())
      return fail(errorf("%s decode response: %w", address, errorf("json: cannot unmarshal %s into field Status", std::string(s->type_name()))));
    status = s->get<int64_t>();
  }
  Records out;
  if (const Json* answers = member(*json, "Answer"); answers && !answers->is_null()) {
    if (!answers->is_array())
      return fail(errorf("%s decode response: %w", address, Error::make("json: cannot unmarshal into field Answer")));
    for (const auto& item : *answers) {
      Record r;
      auto type = unsignedMember(item, "type", 0xFFFF);
      if (!type) return fail(errorf("%s decode response: %w", address, type.error()));
      auto ttl = unsignedMember(item, "TTL", 0xFFFFFFFF);
      if (!ttl) return fail(errorf("%s decode response: %w", address, ttl.error()));
      r.Type = static_cast<RecordType>(*type);
      r.TTL = static_cast<uint32_t>(*ttl);
      if (const Json* data = member(item, "data"); data && !data->is_null()) {
        if (!data->is_string()) return fail(errorf("%s decode response: %w", address, Error::make("json: cannot unmarshal into field data")));
        r.Value = data->get<std::string>();
      }
      out.push_back(std::move(r));
    }
  }
  if (status != 0) return fail(errorf("%s returned status %d", address, status), status == kRcodeNXDOMAIN);
  if (out.empty()) return fail(errorf("%s returned no records", address), true);
  decoded d;
  d.records = std::move(out);
  return d;
}


}  // namespace

std::string aliDNSHTTPDNSSHA256Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

std::vector<std::string> defaultAliDNSHTTPDNSEndpoints() { return {"223.5.5.5", "223.6.6.6"}; }

// serviceIPManager

serviceIPManager::serviceIPManager(std::vector<std::string> addresses, std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : systemClock()), serviceIPs_(std::move(addresses)) {
  if (!serviceIPs_.empty()) currentIP_ = serviceIPs_.front();
  initializing_ = serviceIPs_.size() > 1;
}

std::vector<std::string> serviceIPManager::All() const {
  std::shared_lock lock(mu_);
  return serviceIPs_;
}

bool serviceIPManager::asideLocked(const std::string& address, SteadyClock::time_point now) const {
  auto it = failedIPs_.find(address);
  return it != failedIPs_.end() && now < it->second;
}

Result<std::string> serviceIPManager::GetAvailableIP() {
  std::unique_lock lock(mu_);
  if (serviceIPs_.empty()) return Error::make("no service IPs configured");
  const auto now = clock_->now();
  if (!currentIP_.empty() && !asideLocked(currentIP_, now)) return currentIP_;
  for (const auto& ip : serviceIPs_) {
    if (ip.empty() || asideLocked(ip, now)) continue;
    currentIP_ = ip;
    return ip;
  }
  return Error::make("no available endpoints");
}

void serviceIPManager::MakeCurrent(const std::string& address) {
  if (address.empty()) return;
  std::unique_lock lock(mu_);
  currentIP_ = address;
  failedIPs_.erase(address);
}

void serviceIPManager::MarkIPFailed(const std::string& address) {
  if (address.empty()) return;
  std::unique_lock lock(mu_);
  failedIPs_[address] = clock_->now() + cooldown_;
  if (currentIP_ == address) currentIP_.clear();
}

Error serviceIPManager::WaitUntilInitialized(const Context& ctx) {
  auto reg = ctx.onCancel([this] {
    std::unique_lock l(mu_);
    initDone_.notify_all();
  });
  std::unique_lock lock(mu_);
  if (!initializing_) return Error();
  // The start-up runs on the pool: a pool thread waiting for it stands aside.
  lock.unlock();
  const BackgroundPool::Aside aside(BackgroundPool::shared());
  lock.lock();
  const auto deadline = ctx.deadline();
  while (initializing_) {
    if (ctx.done()) return ctx.err();
    if (deadline) initDone_.wait_until(lock, *deadline);
    else initDone_.wait(lock);
  }
  return Error();
}

void serviceIPManager::FinishInitialization(const std::string& address) {
  std::unique_lock lock(mu_);
  if (!initializing_) return;
  if (!address.empty()) {
    currentIP_ = address;
    failedIPs_.erase(address);
  }
  initializing_ = false;
  initDone_.notify_all();
}

std::string serviceIPManager::currentIP() const {
  std::shared_lock lock(mu_);
  return currentIP_;
}

bool serviceIPManager::initializing() const {
  std::shared_lock lock(mu_);
  return initializing_;
}

// aliDNSHTTPDNSResolver

Result<ResolverPtr> NewAliDNSHTTPDNSTransportResolver(const std::string& uri, TransportEnvPtr env) {
  std::string uid, protocol, serverName, ak, secret;
  Duration timeout{};
  bool insecure = false;
  if (Error e = unmarshalTransportURI(
          uri, "ali-dns-httpdns",
          {textField("UserID", "host,required", uid),
           protocolField("Protocol", "fragment=protocol,default=https", protocol),
           durationField("Timeout", "fragment=timeout,default=2s", timeout),
           textField("ServerName", "fragment=servername", serverName),
           boolField("InsecureSkipVerify", "fragment=insecure-skip-verify,default=false", insecure),
           textField("AK", "fragment=ak,required", ak), textField("Secret", "fragment=secret,required", secret)}))
    return e;
  std::vector<std::string> endpoints = env->aliDNSHTTPDNSEndpoints;
  if (endpoints.empty()) return Error::make("ali-dns-httpdns requires at least one endpoint");
  // Without a server name the certificate must be valid for the address itself:
  // the client verifies each URL's own host then.
  auto client = std::make_unique<HttpClient>(env->runtime, env->trustStore, insecure,
                                             protocol == "https" ? serverName : std::string());
  std::shared_ptr<aliDNSHTTPDNSResolver> r(new aliDNSHTTPDNSResolver());
  r->httpResolver_ =
      std::make_shared<staticHTTPTransportResolver>(displayTransportURI(uri), timeout, env, std::move(client));
  r->protocol_ = protocol;
  r->uid_ = uid;
  r->ak_ = ak;
  r->secret_ = secret;
  r->manager_ = std::make_shared<serviceIPManager>(endpoints, env->clock);
  if (endpoints.size() > 1) aliDNSHTTPDNSResolver::startupHealthCheck(r->httpResolver_, r->manager_, protocol);
  return ResolverPtr(r);
}

void aliDNSHTTPDNSResolver::startupHealthCheck(std::shared_ptr<staticHTTPTransportResolver> http,
                                               std::shared_ptr<serviceIPManager> manager, std::string protocol) {
  spawnBackground([http, manager, protocol] {
    const Duration bound = http->timeout() > Duration::zero() ? http->timeout() : http->env()->hardCeiling;
    const Context probeCtx = Context::withTimeout(Context::background(), bound);
    struct probeResult {
      std::string endpoint;
      Error err;
    };
    auto queue = std::make_shared<Mailbox<probeResult>>();
    size_t started = 0;
    for (const auto& address : manager->All()) {
      if (address.empty()) continue;
      ++started;
      spawnBackground([http, queue, probeCtx, address, protocol] {
        // probeEndpoint: any HTTP answer counts, whatever its status.
        auto resp = http->get(probeCtx, protocol + "://" + address + "/");
        queue->put({address, resp ? Error() : resp.error()});
      });
    }
    for (size_t i = 0; i < started; ++i) {
      probeResult r;
      if (queue->wait(std::nullopt, &probeCtx, r) != Mailbox<probeResult>::Wake::Item) break;
      if (!r.err) {
        manager->FinishInitialization(r.endpoint);
        probeCtx.cancel();
        return;
      }
    }
    manager->FinishInitialization("");
    probeCtx.cancel();
  });
}

std::string aliDNSHTTPDNSResolver::requestURL(const std::string& address, const std::string& host,
                                              const std::string& typeText, const std::string& ts) const {
  const std::string key = aliDNSHTTPDNSSHA256Hex(uid_ + secret_ + ts + host + ak_);
  return protocol_ + "://" + address + "/resolve?" +
         encodeFormQuery({{"ak", ak_}, {"key", key}, {"name", host}, {"ts", ts}, {"type", typeText}, {"uid", uid_}});
}

Result<Records> aliDNSHTTPDNSResolver::ResolveType(const Context& ctx, const std::string& host, RecordType type) {
  const auto& env = httpResolver_->env();
  BoundedContext bounded(ctx, httpResolver_->timeout(), env->hardCeiling);
  auto typeText = dnsTypeName(type);
  if (!typeText) return typeText.error();
  if (Error e = manager_->WaitUntilInitialized(bounded.context())) return e;
  const std::string ts = std::to_string(env->wallClock->unixSeconds());
  std::vector<Error> failures;
  const size_t attempts = manager_->All().size();
  for (size_t i = 0; i < attempts; ++i) {
    auto address = manager_->GetAvailableIP();
    if (!address) break;
    auto resp = httpResolver_->get(bounded.context(), requestURL(*address, host, *typeText, ts));
    Error err;
    if (!resp) {
      err = resp.error();
    } else if (resp->status != 200) {
      err = errorf("httpdns server returned status %d: %s", resp->status, resp->body);
    } else {
      decoded d = decodeResponse(*address, resp->body);
      if (d.records) {
        manager_->MakeCurrent(*address);
        return std::move(d.records);
      }
      // NXDOMAIN or an empty answer is the service's word on the name, not a fault
      // of this address: the query ends here and the address stays in use.
      if (d.dnsLevel) return d.records.error();
      err = d.records.error();
    }
    manager_->MarkIPFailed(*address);
    failures.push_back(errorf("%s failed: %w", *address, err));
  }
  if (failures.empty()) return Error::make("ali-dns-httpdns has no available endpoints");
  return Error::join(std::move(failures));
}

}  // namespace corvel::vostrel::transport
