#include "httplib/vostrel/httpdns/resolver.h"

#include "httplib/vostrel/core/background.h"

#include "httplib/common/json.h"

namespace corvel::httpdns {
namespace {

Error typeError(const char* member, const char* kind) { return errorf("json: member %q must be %s", member, kind); }

Result<std::optional<AddressSet>> readAddressSet(const Json& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return std::optional<AddressSet>();
  if (!it->is_object()) return typeError(key, "an object");
  AddressSet set;
  if (auto ips = it->find("ips"); ips != it->end() && !ips->is_null()) {
    if (!ips->is_array()) return typeError("ips", "an array of strings");
    for (const auto& v : *ips) {
      if (!v.is_string()) return typeError("ips", "an array of strings");
      set.ips.push_back(v.get<std::string>());
    }
  }
  if (auto ttl = it->find("ttl"); ttl != it->end() && !ttl->is_null()) {
    if (!ttl->is_number_integer()) return typeError("ttl", "an integer");
    set.ttl = ttl->get<int64_t>();
  }
  if (auto c = it->find("no_ip_code"); c != it->end() && !c->is_null()) {
    if (!c->is_string()) return typeError("no_ip_code", "a string");
    set.noIPCode = c->get<std::string>();
  }
  return std::optional<AddressSet>(std::move(set));
}

Result<ResolvePayload> readPayload(const Json& j) {
  if (j.is_null()) return ResolvePayload();
  if (!j.is_object()) return Error::make("json: resolve payload must be an object");
  ResolvePayload p;
  if (auto cip = j.find("cip"); cip != j.end() && !cip->is_null()) {
    if (!cip->is_string()) return typeError("cip", "a string");
    p.cip = cip->get<std::string>();
  }
  if (auto answers = j.find("answers"); answers != j.end() && !answers->is_null()) {
    if (!answers->is_array()) return typeError("answers", "an array");
    for (const auto& a : *answers) {
      if (!a.is_object()) return typeError("answers", "an array of objects");
      PayloadAnswer pa;
      if (auto dn = a.find("dn"); dn != a.end() && !dn->is_null()) {
        if (!dn->is_string()) return typeError("dn", "a string");
        pa.dn = dn->get<std::string>();
      }
      auto v4 = readAddressSet(a, "v4");
      if (!v4) return v4.error();
      auto v6 = readAddressSet(a, "v6");
      if (!v6) return v6.error();
      pa.v4 = std::move(*v4);
      pa.v6 = std::move(*v6);
      p.answers.push_back(std::move(pa));
    }
  }
  return p;
}

}  // namespace

Result<ResolvePayload> decodeResolvePayload(std::string_view body, const Config& config) {
  auto envelope = parseJson(body);
  if (!envelope) return envelope.error();
  if (!envelope->is_object()) return Error::make("json: resolve answer must be an object");
  std::string code;
  if (auto c = envelope->find("code"); c != envelope->end() && !c->is_null()) {
    if (!c->is_string()) return typeError("code", "a string");
    code = c->get<std::string>();
  }
  if (code != "success") return errorf("httpdns response code %q", code);
  uint8_t mode = 0;
  if (auto m = envelope->find("mode"); m != envelope->end() && !m->is_null()) {
    // A string is parsed as it stands; any other literal by its JSON text.
    auto parsed = parseResolveDataMode(m->is_string() ? m->get<std::string>() : m->dump());
    if (!parsed) return parsed.error();
    mode = static_cast<uint8_t>(*parsed);
  }
  const Json* data = nullptr;
  if (auto d = envelope->find("data"); d != envelope->end()) data = &*d;
  if (mode == 0) return readPayload(data ? *data : Json());
  if (!data || !data->is_string()) return typeError("data", "a string");
  auto plain = decryptResponsePayload(mode, config.DataSecretKey, data->get<std::string>());
  if (!plain) return plain.error();
  auto inner = parseJson(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!inner) return inner.error();
  return readPayload(*inner);
}

PayloadResults payloadResultMap(const ResolvePayload& payload, const std::string& clientIP, WallClock::time_point now) {
  PayloadResults out;
  for (const auto& a : payload.answers) {
    ResolveResult r;
    r.Domain = a.dn;
    r.ClientIP = clientIP.empty() ? payload.cip : clientIP;
    r.Source = ResolveSource::HTTPDNS;
    r.Timestamp = now;
    int64_t& ttl = out.ttls[a.dn];
    if (a.v4) {
      for (const auto& ip : a.v4->ips)
        if (auto c = canonicalIP(ip)) r.IPv4.push_back(*c);
      ttl = std::max(ttl, a.v4->ttl);
    }
    if (a.v6) {
      for (const auto& ip : a.v6->ips)
        if (auto c = canonicalIP(ip)) r.IPv6.push_back(*c);
      ttl = std::max(ttl, a.v6->ttl);
    }
    r.TTL = ttl > 0 ? std::chrono::seconds(ttl) : Duration::zero();
    out.results[a.dn] = std::move(r);
  }
  return out;
}

Resolver::Resolver(std::shared_ptr<const Config> config, RandomSource random) : config_(std::move(config)) {
  httpClient_ = std::make_shared<HTTPDNSClient>(config_);
  if (!config_->SecretKey.empty()) {
    httpClient_->setAuthManager(std::make_shared<AuthManager>(config_->SecretKey, config_->SignatureExpireTime,
                                                              config_->TimeSource ? config_->TimeSource : systemClock()));
  }
  builder_ = std::make_shared<RequestBuilder>(config_, httpClient_->authManager(), std::move(random));
  cacheManager_ = std::make_shared<CacheManager>(*config_);
  if (config_->EnablePersistentCache) {
    if (Error e = cacheManager_->LoadFromDisk()) log("Failed to load cache from disk: %v", {e});
  }
  if (config_->EnableMetrics) metrics_ = std::make_shared<Metrics>();
  else metrics_ = std::make_shared<NoOpMetrics>();
}

void Resolver::log(std::string_view format, const std::vector<FormatArg>& args) const {
  if (config_->Logger) config_->Logger->Printf(format, args);
}

Result<ResolveResult> Resolver::ResolveSingle(const Context& parent, const std::string& domain,
                                              const std::vector<ResolveOption>& options) {
  const auto start = SteadyClock::now();
  const auto elapsed = [&] { return std::chrono::duration_cast<Duration>(SteadyClock::now() - start); };
  ResolveOptions opts;
  opts.Timeout = config_->Timeout;
  for (const auto& o : options)
    if (o) o(opts);

  auto cached = cacheManager_->Get(domain);
  if (cached.hit) {
    log("Cache hit for domain: %s, expired: %v", {domain, cached.expired});
    if (cached.expired) {
      const std::string clientIP = opts.ClientIP, queryType = opts.QueryType;
      std::weak_ptr<Resolver> weak = weak_from_this();
      tryAsyncUpdate(domain, [weak, domain, clientIP, queryType] {
        if (auto self = weak.lock()) self->asyncUpdate(domain, clientIP, queryType);
      });
    }
    ResolveResult r = cached.entry.ToResolveResult(domain);
    r.ClientIP = opts.ClientIP;
    metrics_->RecordResolve(true, elapsed(), ResolveSource::HTTPDNS);
    return r;
  }

  const Context ctx = opts.Timeout > Duration::zero() ? Context::withTimeout(parent, opts.Timeout) : Context::withCancel(parent);
  struct Release {
    const Context& c;
    ~Release() { c.cancel(); }
  } release{ctx};

  if (Error e = httpClient_->UpdateServiceIPsIfNeeded(ctx)) return httpdnsError("resolve_single", domain, e);

  auto response = httpClient_->DoRequestWithRetry(ctx, [&]() -> Result<std::string> {
    auto address = httpClient_->GetAvailableServiceIP();
    if (!address) return address.error();
    return builder_->buildResolveURL(*address, {domain}, opts.ClientIP, opts.QueryType);
  });
  if (!response) {
    metrics_->RecordError(response.error());
    metrics_->RecordResolve(false, elapsed(), ResolveSource::HTTPDNS);
    return httpdnsError("resolve_single", domain, response.error());
  }
  auto payload = decodeResolvePayload(response->body, *config_);
  if (!payload) return httpdnsError("resolve_single", domain, payload.error());
  auto mapped = payloadResultMap(*payload, opts.ClientIP, config_->TimeSource->wallNow());
  auto it = mapped.results.find(domain);
  if (it == mapped.results.end()) return httpdnsError("resolve_single", domain, serviceUnavailableError());
  updateCache(domain, it->second, mapped.ttls[domain]);
  metrics_->RecordResolve(true, elapsed(), ResolveSource::HTTPDNS);
  return it->second;
}

void Resolver::updateCache(const std::string& domain, const ResolveResult& result, int64_t ttl) {
  CacheEntry entry;
  entry.IPv4 = result.IPv4;
  entry.IPv6 = result.IPv6;
  entry.TTL = ttl;
  entry.QueryTime = result.Timestamp;
  cacheManager_->Set(domain, std::move(entry));
  cacheManager_->SaveResolveCacheAsync();
}

void Resolver::tryAsyncUpdate(const std::string& domain, std::function<void()> refresh) {
  {
    std::lock_guard lock(updateMu_);
    if (!updating_.insert(domain).second) return;
  }
  vostrel::spawnBackground([self = shared_from_this(), domain, refresh = std::move(refresh)] {
    refresh();
    std::lock_guard lock(self->updateMu_);
    self->updating_.erase(domain);
  });
}

void Resolver::asyncUpdate(const std::string& domain, const std::string& clientIP, const std::string& queryType) {
  const Context ctx = Context::withTimeout(Context::background(), config_->Timeout);
  struct Release {
    const Context& c;
    ~Release() { c.cancel(); }
  } release{ctx};
  if (Error e = httpClient_->UpdateServiceIPsIfNeeded(ctx)) {
    log("Async update failed for %s: %v", {domain, e});
    return;
  }
  auto response = httpClient_->DoRequestWithRetry(ctx, [&]() -> Result<std::string> {
    auto address = httpClient_->GetAvailableServiceIP();
    if (!address) return address.error();
    return builder_->buildResolveURL(*address, {domain}, clientIP, queryType);
  });
  if (!response) {
    log("Async update failed for %s: %v", {domain, response.error()});
    return;
  }
  auto payload = decodeResolvePayload(response->body, *config_);
  if (!payload) {
    log("Async update parse failed for %s: %v", {domain, payload.error()});
    return;
  }
  auto mapped = payloadResultMap(*payload, clientIP, config_->TimeSource->wallNow());
  auto it = mapped.results.find(domain);
  if (it == mapped.results.end()) {
    log("Async update missing answer for %s", {domain});
    return;
  }
  updateCache(domain, it->second, mapped.ttls[domain]);
  log("Async update completed for %s", {domain});
}

}  // namespace corvel::httpdns
