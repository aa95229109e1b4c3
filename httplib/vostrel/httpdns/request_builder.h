#pragma once
// The signed URL of one resolve request.
#include <memory>
#include <string>
#include <vector>

#include "httplib/vostrel/httpdns/crypto.h"
#include "httplib/vostrel/httpdns/types.h"

namespace corvel::httpdns {

class AuthManager {
 public:
  AuthManager(std::string secretKey, Duration expireTime, std::shared_ptr<const Clock> clock)
      : secretKey_(std::move(secretKey)), expireTime_(expireTime), clock_(std::move(clock)) {}
  // Unix seconds of now plus the validity, in decimal.
  std::string GenerateExpiry() const;
  const std::string& secretKey() const { return secretKey_; }

 private:
  std::string secretKey_;
  Duration expireTime_;
  std::shared_ptr<const Clock> clock_;
};

class RequestBuilder {
 public:
  RequestBuilder(std::shared_ptr<const Config> config, std::shared_ptr<const AuthManager> auth,
                 RandomSource random = secureRandom())
      : configHolder_(std::move(config)), config_(*configHolder_), auth_(std::move(auth)), random_(std::move(random)) {}
  Result<std::string> buildResolveURL(const std::string& serviceAddress, const std::vector<std::string>& domains,
                                      const std::string& clientIP, const std::string& queryType) const;

 private:
  std::shared_ptr<const Config> configHolder_;
  const Config& config_;
  std::shared_ptr<const AuthManager> auth_;
  RandomSource random_;
};

}  // namespace corvel::httpdns
