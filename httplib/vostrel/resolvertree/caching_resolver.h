#pragma once
// The cache node: keeps the successful answers of one upstream for their TTL,
// bounded by a minimum and maximum lifetime.
#include <memory>
#include <optional>
#include <shared_mutex>

#include "httplib/vostrel/core/clock.h"
#include "httplib/vostrel/core/once.h"
#include "httplib/vostrel/core/resolver.h"
#include "httplib/vostrel/resolvertree/expiring_lru.h"

namespace corvel::vostrel::resolvertree {

struct recordCacheKey {
  std::string host;
  RecordType qtype = 0;
  auto operator<=>(const recordCacheKey&) const = default;
};

struct recordCacheEntry {
  Records records;
  SteadyClock::time_point expiresAt;
  bool isExpired(SteadyClock::time_point now) const { return now > expiresAt; }
};

class recordCache {
 public:
  recordCache(int size, Duration minTTL, Duration maxTTL, std::shared_ptr<Clock> clock);

  std::optional<Records> get(const std::string& host, RecordType type);
  void set(const std::string& host, RecordType type, const Records& records);

  bool enabled() const { return enabled_; }
  Duration minTTL() const { return minTTL_; }
  Duration maxTTL() const { return maxTTL_; }

 private:
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<ExpiringLru<recordCacheKey, recordCacheEntry>> entries_;
  std::shared_mutex mu_;
  bool enabled_ = false;
  Duration minTTL_{};
  Duration maxTTL_{};
};

// The smallest TTL of an answer (0 for none).
uint32_t minRecordTTL(const Records& records);

class CachingResolver final : public Resolver, public Closer {
 public:
  CachingResolver(ResolverPtr upstream, int size, Duration minTTL, Duration maxTTL,
                  std::shared_ptr<Clock> clock = systemClock());

  std::string Name() const override;
  Result<Records> ResolveType(const Context& ctx, const std::string& host, RecordType type) override;
  std::optional<Records> CachedAnswer(const std::string& host, RecordType type) override;
  Error Close() override;

 private:
  ResolverPtr upstream_;
  recordCache cache_;
  CloseOnce close_;
};

std::shared_ptr<CachingResolver> NewCachingResolver(ResolverPtr upstream, int size, Duration minTTL, Duration maxTTL,
                                                    std::shared_ptr<Clock> clock = systemClock());

}  // namespace corvel::vostrel::resolvertree
