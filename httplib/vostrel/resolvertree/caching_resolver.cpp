#include "httplib/vostrel/resolvertree/caching_resolver.h"

#include <algorithm>
#include <mutex>

namespace corvel::vostrel::resolvertree {

recordCache::recordCache(int size, Duration minTTL, Duration maxTTL, std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : systemClock()) {
  if (size < 1) return;
  if (maxTTL <= Duration::zero()) maxTTL = std::chrono::seconds(60);
  entries_ = std::make_unique<ExpiringLru<recordCacheKey, recordCacheEntry>>(static_cast<size_t>(size), maxTTL,
                                                                               clock_);
  enabled_ = true;
  minTTL_ = minTTL;
  maxTTL_ = maxTTL;
}

uint32_t minRecordTTL(const Records& records) {
  if (records.empty()) return 0;
  uint32_t m = records.front().TTL;
  for (const auto& r : records) m = std::min(m, r.TTL);
  return m;
}

void recordCache::set(const std::string& host, RecordType type, const Records& records) {
  if (!enabled_ || records.empty()) return;
  const uint32_t ttl = minRecordTTL(records);
  if (ttl == 0) return;
  Duration lifetime = std::chrono::seconds(ttl);
  if (lifetime < minTTL_) lifetime = minTTL_;
  if (maxTTL_ > Duration::zero() && lifetime > maxTTL_) lifetime = maxTTL_;
  recordCacheEntry entry{records, clock_->now() + lifetime};
  std::unique_lock lock(mu_);
  entries_->add(recordCacheKey{host, type}, std::move(entry));
}

std::optional<Records> recordCache::get(const std::string& host, RecordType type) {
  if (!enabled_) return std::nullopt;
  std::optional<recordCacheEntry> entry;
  {
    std::shared_lock lock(mu_);
    entry = entries_->get(recordCacheKey{host, type});
  }
  if (!entry || entry->isExpired(clock_->now())) return std::nullopt;
  return std::move(entry->records);
}

CachingResolver::CachingResolver(ResolverPtr upstream, int size, Duration minTTL, Duration maxTTL,
                                 std::shared_ptr<Clock> clock)
    : upstream_(std::move(upstream)), cache_(size, minTTL, maxTTL, std::move(clock)) {}

std::string CachingResolver::Name() const {
  return "cache(" + (upstream_ ? upstream_->Name() : std::string("<nil>")) + ")";
}

Result<Records> CachingResolver::ResolveType(const Context& ctx, const std::string& host, RecordType type) {
  if (!upstream_) return Error::make("caching resolver requires an upstream resolver");
  if (auto hit = cache_.get(host, type)) return std::move(*hit);
  auto answer = upstream_->ResolveType(ctx, host, type);
  if (!answer) return answer;
  cache_.set(host, type, *answer);
  return answer;
}

std::optional<Records> CachingResolver::CachedAnswer(const std::string& host, RecordType type) {
  if (!upstream_) return std::nullopt;  // ResolveType() answers with an error
  return cache_.get(host, type);
}

Error CachingResolver::Close() {
  return close_.run([this] { return upstream_ ? closeResolver(upstream_) : Error(); });
}

std::shared_ptr<CachingResolver> NewCachingResolver(ResolverPtr upstream, int size, Duration minTTL, Duration maxTTL,
                                                    std::shared_ptr<Clock> clock) {
  return std::make_shared<CachingResolver>(std::move(upstream), size, minTTL, maxTTL, std::move(clock));
}

}  // namespace corvel::vostrel::resolvertree
