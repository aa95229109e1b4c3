#include "app/services/models/site_config.h"

#include <utility>

#include "app/shell/settings/test_seams.h"

namespace qirvo::services {

SiteConfig builtInSiteConfig() {
  if (const std::optional<QString> backend = platform::testSeam(kBackendUrlVariable)) {
    const std::string url = backend->toStdString();
    return SiteConfig{.baseUrl = url,
                      .inAppBaseUrl = url,
                      .loginPath = kBuiltInLoginPath,
                      .registerPath = kBuiltInRegisterPath,
                      .apiBaseUrl = url + "/api/v2"};
  }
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
