#pragma once
// The answer cache in memory and the answer and address caches on disk.
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "httplib/common/result.h"
#include "httplib/vostrel/httpdns/types.h"

namespace corvel::httpdns {

struct CacheEntry {
  std::vector<std::string> IPv4;
  std::vector<std::string> IPv6;
  int64_t TTL = 0;  // seconds
  WallClock::time_point QueryTime;

  bool IsExpired(WallClock::time_point now) const;
  bool IsPersistExpired(WallClock::time_point now, Duration threshold) const;
  ResolveResult ToResolveResult(const std::string& domain) const;
};

struct CacheLookup {
  bool hit = false;
  bool expired = false;
  CacheEntry entry;
};

class CacheManager : public std::enable_shared_from_this<CacheManager> {
 public:
  explicit CacheManager(const Config& config);

  CacheLookup Get(const std::string& domain) const;
  void Set(const std::string& domain, CacheEntry entry);
  Error LoadFromDisk();
  void SaveResolveCacheAsync();
  struct ServiceIPs {
    std::vector<std::string> ips;
    WallClock::time_point updatedAt;
  };
  // Nothing (and no error) when there is no file or it is too old.
  Result<std::optional<ServiceIPs>> LoadServiceIPs();
  void SaveServiceIPsAsync(std::vector<std::string> list);

  bool persistent() const { return persistent_; }
  const std::string& cacheDir() const { return cacheDir_; }

 private:
  Error writeJSONFile(const std::string& name, const std::string& json);
  void log(std::string_view format, const std::vector<FormatArg>& args) const;
  void saveLoop();

  std::shared_ptr<const Clock> clock_;
  bool enabled_, allowExpired_, persistent_;
  Duration threshold_;
  std::string cacheDir_;
  LoggerPtr logger_;
  mutable std::shared_mutex cacheMutex_;
  std::map<std::string, CacheEntry> cache_;
  std::mutex fileMutex_;
  std::mutex saveMu_;
  bool saving_ = false, savePending_ = false;
};

// <base>/alicloud_httpdns/<account>; the base is the user's cache directory
// unless one is given. The account id must be a plain file name.
Result<std::string> getCacheDir(const std::string& accountID, const std::string& userCacheDir = {});
Error ensureCacheDir(const std::string& path);
std::string normalizeDomain(std::string_view domain);

std::string formatRFC3339Nano(WallClock::time_point t);
Result<WallClock::time_point> parseRFC3339(std::string_view text);

}  // namespace corvel::httpdns
