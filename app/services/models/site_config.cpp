#include "app/services/models/site_config.h"

#include <utility>

namespace qirvo::services {

SiteConfig builtInSiteConfig() {
  const std::string inApp = std::string("https://__RANDOM_STRING_8__.") + kBuiltInApiDomain;
  return SiteConfig{.baseUrl = kBuiltInWebSite,
                    .inAppBaseUrl = inApp,
                    .loginPath = kBuiltInLoginPath,
                    .registerPath = kBuiltInRegisterPath,
                    .apiBaseUrl = inApp + "/api/v2"};
}

SiteConfig SiteConfig::qirvoFromJson(const Json& j) {
  SiteConfig out = records::recordFieldsFromJson<SiteConfig>(j);  // checks the kinds
  const SiteConfig builtIn = builtInSiteConfig();
  const auto absent = [&j](const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null();
  };
  const std::pair<const char*, std::string SiteConfig::*> withBuiltIn[] = {
      {"baseUrl", &SiteConfig::baseUrl},
      {"loginPath", &SiteConfig::loginPath},
      {"registerPath", &SiteConfig::registerPath},
      {"apiBaseUrl", &SiteConfig::apiBaseUrl}};
  for (const auto& [key, member] : withBuiltIn)
    if (absent(key)) out.*member = builtIn.*member;
  if (absent("inAppBaseUrl")) out.inAppBaseUrl = out.baseUrl;
  return out;
}

}  // namespace qirvo::services
