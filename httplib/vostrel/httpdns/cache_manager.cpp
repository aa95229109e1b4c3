#include "httplib/vostrel/httpdns/cache_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "httplib/common/json.h"
#include "httplib/vostrel/core/background.h"

namespace corvel::httpdns {
namespace {

bool validAccountDirName(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (unsigned char c : id)
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

Result<std::string> userCacheDirectory() {
#ifdef __APPLE__
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Error::make("$HOME is not defined");
  return std::string(home) + "/Library/Caches";
#else
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Error::make("neither $XDG_CACHE_HOME nor $HOME are defined");
  return std::string(home) + "/.cache";
#endif
}

Result<std::string> readFile(const std::string& path, bool& missing) {
  missing = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) missing = true;
    return errorf("open %s: %s", path, std::strerror(errno));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return errorf("read %s: failed", path);
  return ss.str();
}

Json entryJson(const CacheEntry& e) {
  Json j = Json::object();
  j["ipv4"] = e.IPv4;
  j["ipv6"] = e.IPv6;
  j["ttl"] = e.TTL;
  j["query_time"] = formatRFC3339Nano(e.QueryTime);
  return j;
}

Result<CacheEntry> entryFromJson(const Json& j) {
  if (!j.is_object()) return Error::make("json: cache entry must be an object");
  CacheEntry e;
  for (const char* key : {"ipv4", "ipv6"}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_array()) return errorf("json: member %q must be an array of strings", key);
    for (const auto& v : *it) {
      if (!v.is_string()) return errorf("json: member %q must be an array of strings", key);
      (std::string(key) == "ipv4" ? e.IPv4 : e.IPv6).push_back(v.get<std::string>());
    }
  }
  if (auto it = j.find("ttl"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Error::make("json: member \"ttl\" must be an integer");
    e.TTL = it->get<int64_t>();
  }
  if (auto it = j.find("query_time"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Error::make("json: member \"query_time\" must be a string");
    auto t = parseRFC3339(it->get<std::string>());
    if (!t) return t.error();
    e.QueryTime = *t;
  }
  return e;
}

}  // namespace

std::string formatRFC3339Nano(WallClock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const time_t tt = static_cast<time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char z[40];
    std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
    out += z;
  }
  return out;
}

Result<WallClock::time_point> parseRFC3339(std::string_view s) {
  const Error bad = Error::make("parsing time: not an RFC 3339 time");
  int Y, M, D, h, m, sec;
  if (s.size() < 20 || std::sscanf(std::string(s.substr(0, 19)).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &Y, &M, &D, &h, &m, &sec) != 6)
    return bad;
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      if (digits < 9) frac = frac * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return bad;
    for (int k = digits; k < 9; ++k) frac *= 10;
  }
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    const int oh = std::atoi(std::string(s.substr(i + 1, 2)).c_str());
    const int om = std::atoi(std::string(s.substr(i + 4, 2)).c_str());
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    i += 6;
  } else {
    return bad;
  }
  if (i != s.size()) return bad;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  const int64_t utc = static_cast<int64_t>(timegm(&tm)) - offset;
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::seconds(utc) + std::chrono::nanoseconds(frac)));
}

bool CacheEntry::IsExpired(WallClock::time_point now) const {
  return now > QueryTime + std::chrono::seconds(TTL);
}

bool CacheEntry::IsPersistExpired(WallClock::time_point now, Duration threshold) const {
  return now > QueryTime + std::chrono::seconds(TTL) + std::chrono::duration_cast<WallClock::duration>(threshold);
}

ResolveResult CacheEntry::ToResolveResult(const std::string& domain) const {
  ResolveResult r;
  r.Domain = domain;
  r.TTL = std::chrono::seconds(TTL);
  r.Timestamp = QueryTime;
  r.Source = ResolveSource::HTTPDNS;
  for (const auto& ip : IPv4)
    if (auto c = canonicalIP(ip)) r.IPv4.push_back(*c);
  for (const auto& ip : IPv6)
    if (auto c = canonicalIP(ip)) r.IPv6.push_back(*c);
  return r;
}

std::string normalizeDomain(std::string_view domain) {
  std::string d = toLower(trimSpace(domain));
  while (!d.empty() && d.back() == '.') d.pop_back();
  return d;
}

Result<std::string> getCacheDir(const std::string& accountID, const std::string& userCacheDir) {
  // The account id comes from remote configuration: it must not reach outside
  // the cache directory or name anything but one directory inside it.
  if (!validAccountDirName(accountID)) return Error::make("account id is not usable as a cache directory name");
  std::string base = userCacheDir;
  if (base.empty()) {
    auto dir = userCacheDirectory();
    if (!dir) return errorf("failed to get user cache dir: %w", dir.error());
    base = *dir;
  }
  return base + "/alicloud_httpdns/" + accountID;
}

Error ensureCacheDir(const std::string& path) {
  if (path.empty()) return Error::make("cache directory path is empty");
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return errorf("mkdir %s: %s", path, ec.message());
  ::chmod(path.c_str(), 0755);
  return {};
}

CacheManager::CacheManager(const Config& config)
    : clock_(config.TimeSource ? config.TimeSource : systemClock()),
      enabled_(config.EnableMemoryCache),
      allowExpired_(config.AllowExpiredCache),
      persistent_(config.EnablePersistentCache),
      threshold_(config.CacheExpireThreshold),
      logger_(config.Logger) {
  if (!persistent_) return;
  auto dir = getCacheDir(config.AccountID, config.UserCacheDir);
  if (!dir) {
    log("Failed to get cache directory: %v, persistent cache disabled", {dir.error()});
    persistent_ = false;
    return;
  }
  if (Error e = ensureCacheDir(*dir)) {
    log("Failed to create cache directory: %v, persistent cache disabled", {e});
    persistent_ = false;
    return;
  }
  cacheDir_ = *dir;
}

void CacheManager::log(std::string_view format, const std::vector<FormatArg>& args) const {
  if (logger_) logger_->Printf(format, args);
}

CacheLookup CacheManager::Get(const std::string& domain) const {
  CacheLookup out;
  if (!enabled_) return out;
  std::shared_lock lock(cacheMutex_);
  auto it = cache_.find(normalizeDomain(domain));
  if (it == cache_.end()) return out;
  const bool expired = it->second.IsExpired(clock_->wallNow());
  if (expired && !allowExpired_) return out;
  out.hit = true;
  out.expired = expired;
  out.entry = it->second;
  return out;
}

void CacheManager::Set(const std::string& domain, CacheEntry entry) {
  if (!enabled_) return;
  if (entry.TTL < 1) {
    log("Invalid TTL %d for domain %s, using default 60s", {entry.TTL, domain});
    entry.TTL = 60;
  }
  std::unique_lock lock(cacheMutex_);
  cache_[normalizeDomain(domain)] = std::move(entry);
}

Error CacheManager::LoadFromDisk() {
  if (!persistent_ || cacheDir_.empty()) return {};
  bool missing = false;
  auto text = readFile(cacheDir_ + "/resolve_cache.json", missing);
  if (!text) return missing ? Error() : text.error();
  auto json = parseJson(*text);
  std::map<std::string, CacheEntry> records;
  Error parseErr = json ? Error() : json.error();
  if (!parseErr) {
    if (!json->is_object()) {
      parseErr = Error::make("json: resolve cache must be an object");
    } else if (auto it = json->find("records"); it != json->end() && !it->is_null()) {
      if (!it->is_object()) {
        parseErr = Error::make("json: member \"records\" must be an object");
      } else {
        for (const auto& [key, value] : it->items()) {
          auto e = entryFromJson(value);
          if (!e) {
            parseErr = e.error();
            break;
          }
          records[key] = std::move(*e);
        }
      }
    }
  }
  if (parseErr) {
    log("Failed to parse resolve cache file: %v", {parseErr});
    return {};
  }
  const auto now = clock_->wallNow();
  int64_t loaded = 0, dropped = 0;
  {
    std::unique_lock lock(cacheMutex_);
    for (auto& [key, entry] : records) {
      if (entry.IsPersistExpired(now, threshold_)) {
        ++dropped;
        continue;
      }
      cache_[key] = std::move(entry);
      ++loaded;
    }
  }
  if (dropped > 0) {
    log("Loaded %d valid records, found %d expired records, scheduling rewrite", {loaded, dropped});
    SaveResolveCacheAsync();
  }
  return {};
}

Error CacheManager::writeJSONFile(const std::string& name, const std::string& json) {
  const std::string path = cacheDir_ + "/" + name;
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return errorf("open %s: %s", tmp, std::strerror(errno));
  ::fchmod(fileno(f), 0600);
  const bool ok = std::fwrite(json.data(), 1, json.size(), f) == json.size();
  if (std::fclose(f) != 0 || !ok) return errorf("write %s: failed", tmp);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return errorf("rename %s: %s", tmp, std::strerror(errno));
  return {};
}

void CacheManager::saveLoop() {
  while (true) {
    Json records = Json::object();
    {
      std::shared_lock lock(cacheMutex_);
      for (const auto& [key, entry] : cache_) records[key] = entryJson(entry);
    }
    Json doc = Json::object();
    doc["records"] = std::move(records);
    {
      std::lock_guard lock(fileMutex_);
      if (Error e = writeJSONFile("resolve_cache.json", writeJson(doc))) log("Failed to save resolve cache: %v", {e});
    }
    std::lock_guard lock(saveMu_);
    if (savePending_) {
      savePending_ = false;
      continue;
    }
    saving_ = false;
    return;
  }
}

void CacheManager::SaveResolveCacheAsync() {
  if (!persistent_ || cacheDir_.empty()) return;
  std::lock_guard lock(saveMu_);
  if (saving_) {
    savePending_ = true;
    return;
  }
  saving_ = true;
  vostrel::spawnBackground([self = shared_from_this()] { self->saveLoop(); });
}

Result<std::optional<CacheManager::ServiceIPs>> CacheManager::LoadServiceIPs() {
  using Out = std::optional<ServiceIPs>;
  if (!persistent_ || cacheDir_.empty()) return Out();
  bool missing = false;
  auto text = readFile(cacheDir_ + "/service_ips.json", missing);
  if (!text) return missing ? Result<Out>(Out()) : Result<Out>(text.error());
  auto json = parseJson(*text);
  Error err = json ? Error() : json.error();
  ServiceIPs data;
  if (!err && !json->is_object()) err = Error::make("json: service IP cache must be an object");
  if (!err) {
    if (auto it = json->find("ips"); it != json->end() && !it->is_null()) {
      if (!it->is_array()) err = Error::make("json: member \"ips\" must be an array of strings");
      else
        for (const auto& v : *it) {
          if (!v.is_string()) {
            err = Error::make("json: member \"ips\" must be an array of strings");
            break;
          }
          data.ips.push_back(v.get<std::string>());
        }
    }
    if (auto it = json->find("updated_at"); !err && it != json->end() && !it->is_null()) {
      auto t = it->is_string() ? parseRFC3339(it->get<std::string>())
                               : Result<WallClock::time_point>(Error::make("json: member \"updated_at\" must be a string"));
      if (!t) err = t.error();
      else data.updatedAt = *t;
    }
  }
  if (err) {
    log("Failed to parse service IP cache file: %v", {err});
    return Out();
  }
  if (clock_->wallNow() - data.updatedAt > std::chrono::hours(24)) return Out();
  return Out(std::move(data));
}

void CacheManager::SaveServiceIPsAsync(std::vector<std::string> list) {
  if (!persistent_ || cacheDir_.empty()) return;
  vostrel::spawnBackground([self = shared_from_this(), list = std::move(list)] {
    Json doc = Json::object();
    doc["ips"] = list;
    doc["updated_at"] = formatRFC3339Nano(self->clock_->wallNow());
    std::lock_guard lock(self->fileMutex_);
    if (Error e = self->writeJSONFile("service_ips.json", writeJson(doc))) self->log("Failed to save service IPs: %v", {e});
  });
}

}  // namespace corvel::httpdns
