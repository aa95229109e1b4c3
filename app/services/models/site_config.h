// The URLs of one site of the service: its public web site, the in-app login
// and register pages and the backend API. The remote configuration carries one
// per site code; the built-in one serves until then and whenever that entry
// is missing or cannot be read.
#pragma once

#include <string>

#include "app/state/records/record.h"

namespace qirvo::services {

using records::Json;

struct SiteConfig {
  std::string baseUrl;
  std::string inAppBaseUrl;  // may hold random placeholders
  std::string loginPath;
  std::string registerPath;
  std::string apiBaseUrl;  // may hold random placeholders
  QIRVO_RECORD(SiteConfig, baseUrl, inAppBaseUrl, loginPath, registerPath, apiBaseUrl)

  // JSON keys are the field names. An absent (or null) baseUrl, loginPath,
  // registerPath or apiBaseUrl gives the built-in value; an absent
  // inAppBaseUrl gives the baseUrl read (or defaulted). A present value that
  // is not a text fails the read.
  static SiteConfig qirvoFromJson(const Json& j);
  Json qirvoToJson() const { return records::recordFieldsToJson(*this); }
};

// The built-in hosts: build settings, replaced by the remote configuration.
inline constexpr const char* kBuiltInWebSite = "https://www.qirvo.app";
inline constexpr const char* kBuiltInApiDomain = "qirvo-api.app";
inline constexpr const char* kBuiltInLoginPath = "/auth/login?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client";
inline constexpr const char* kBuiltInRegisterPath = "/auth/register?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client";

// A test seam: one URL ("http://127.0.0.1:8080") in place of the built-in site,
// its pages and its API (under "/api/v2").
inline constexpr const char* kBackendUrlVariable = "QIRVO_BACKEND_URL";

// The in-app pages and the API live under a host with a fresh 8-character
// label, so blocking one host name does not block the next start.
SiteConfig builtInSiteConfig();

}  // namespace qirvo::services
