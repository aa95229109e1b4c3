#include "httplib/vostrel/httpdns/request_builder.h"

namespace corvel::httpdns {

std::string AuthManager::GenerateExpiry() const {
  const auto t = clock_->wallNow() + std::chrono::duration_cast<WallClock::duration>(expireTime_);
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

Result<std::string> RequestBuilder::buildResolveURL(const std::string& address, const std::vector<std::string>& domains,
                                                    const std::string& clientIP, const std::string& queryType) const {
  const std::string base = formatText("%s://%s/v2/d", {config_.EnableHTTPS ? "https" : "http", address});
  Params params;
  params["id"] = config_.AccountID;
  params["m"] = std::to_string(static_cast<int>(config_.DataMode));
  if (auth_) params["exp"] = auth_->GenerateExpiry();
  Params inner;
  std::string dn;
  for (size_t i = 0; i < domains.size(); ++i) dn += (i ? "," : "") + domains[i];
  inner["dn"] = dn;
  if (!queryType.empty()) inner["q"] = queryType;
  if (!clientIP.empty()) inner["cip"] = clientIP;
  if (config_.DataMode != ResolveDataMode::plain) {
    auto enc = encryptRequestPayload(config_.DataMode, config_.DataSecretKey, inner, random_);
    if (!enc) return enc.error();
    params["enc"] = *enc;
  } else {
    for (auto& [k, v] : inner) params[k] = v;
  }
  if (auth_) {
    auto s = generateSignature(auth_->secretKey(), params);
    if (!s) return s.error();
    params["s"] = *s;
  }
  return base + "?" + encodeQuery(params);
}

}  // namespace corvel::httpdns
