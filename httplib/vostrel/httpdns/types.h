#pragma once
// Shared values of the EMAS HTTPDNS client: its configuration, the options and
// results of a resolve, the error type, the log sink and the time source.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

#include "httplib/common/context.h"
#include "httplib/common/error.h"
#include "httplib/common/result.h"

namespace corvel::httpdns {

using WallClock = std::chrono::system_clock;

// Encryption of the resolve parameters and answers.
enum class ResolveDataMode : uint8_t { plain = 0, aesCbc128 = 1, aesGcm128 = 2 };

// "plain", "aes-cbc-128", "aes-gcm-128", or "unknown(%d)".
std::string dataModeText(ResolveDataMode mode);
std::string dataModeText(uint8_t mode);
// Trimmed, any case: "", "0", "plain" / "1", "aes128", "aes-cbc", "aes-cbc-128" /
// "2", "aes-gcm", "aes-gcm-128".
Result<ResolveDataMode> parseResolveDataMode(std::string_view text);

// Where the client's time comes from. Tests replace it to move time on without
// waiting: failure cool-downs, list ages, signature expiry, retry back-off and the
// refresh period all read it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyClock::time_point now() const = 0;
  virtual WallClock::time_point wallNow() const = 0;
  // Waits `d` or until ctx is done; false when ctx ended the wait.
  virtual bool sleepFor(const Context& ctx, Duration d) const = 0;
};
std::shared_ptr<const Clock> systemClock();

// Returns a store for one TLS context; the receiver owns the reference.
using TrustStoreProvider = std::function<X509_STORE*()>;

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Printf(std::string_view format, const std::vector<FormatArg>& args) = 0;
};
using LoggerPtr = std::shared_ptr<Logger>;

struct Config {
  std::string AccountID;
  std::string SecretKey;
  ResolveDataMode DataMode = ResolveDataMode::plain;
  std::string DataSecretKey;
  std::string ForceServiceIP;
  std::vector<std::string> BootstrapIPs;
  std::string BootstrapDomain;
  // Absent: the built-in list; an explicitly empty list stays empty.
  std::optional<std::vector<std::string>> AdditionalServiceIPs;
  Duration Timeout{0};
  int64_t MaxRetries = 0;
  bool EnableHTTPS = false;
  bool EnableMetrics = false;
  std::string HTTPSSNIHost;
  Duration SignatureExpireTime{0};
  bool EnableMemoryCache = false;
  bool AllowExpiredCache = false;
  bool EnablePersistentCache = false;
  Duration CacheExpireThreshold{0};
  LoggerPtr Logger;

  // Settings of this build rather than of the service: the time source, the
  // trust roots of HTTPS requests (none: no certificate verifies) and the base of the
  // disk caches (empty: the user's cache directory).
  std::shared_ptr<const Clock> TimeSource;
  TrustStoreProvider TrustStore;
  std::string UserCacheDir;

  // Fills the defaults in place; "invalid configuration" when it cannot be used.
  Error Validate();
};

// The published endpoints of the service.
std::vector<std::string> builtinBootstrapIPs();
std::vector<std::string> builtinAdditionalServiceIPs();  // the last four bootstrap addresses
std::string builtinBootstrapDomain();
std::string builtinSNIHost();  // the first bootstrap address

const Error& invalidConfigurationError();
const Error& serviceUnavailableError();

struct ResolveOptions {
  std::string QueryType = "4,6";
  Duration Timeout{0};
  std::string ClientIP;
};
using ResolveOption = std::function<void(ResolveOptions&)>;
ResolveOption WithIPv4Only();
ResolveOption WithIPv6Only();
ResolveOption WithClientIP(std::string ip);
ResolveOption WithTimeout(Duration timeout);

enum class ResolveSource : int { HTTPDNS = 0 };
std::string resolveSourceText(int source);

struct ResolveResult {
  std::string Domain;
  std::string ClientIP;
  std::vector<std::string> IPv4;
  std::vector<std::string> IPv6;
  Duration TTL{0};
  ResolveSource Source = ResolveSource::HTTPDNS;
  WallClock::time_point Timestamp;
};

// The package's error: "httpdns <op> <domain>: <err>" (or without the domain).
// The Error value keeps the wrapped cause reachable; the op and domain are kept
// beside it for callers that need them.
struct HTTPDNSError {
  std::string Op;
  std::string Domain;
  Error Err;
  Error toError() const;
};
Error httpdnsError(std::string op, std::string domain, Error err);
// The op of an error made by httpdnsError, when it is one.
std::optional<std::string> httpdnsErrorOp(const Error& e);

// An IP address in canonical text form (IPv4-mapped addresses as IPv4), or none.
std::optional<std::string> canonicalIP(std::string_view text);
bool isIPv4Text(std::string_view text);

std::string trimSpace(std::string_view s);
std::string toLower(std::string_view s);

}  // namespace corvel::httpdns
