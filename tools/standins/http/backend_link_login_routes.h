#pragma once
// The link-login side of the stand-in backend: the exchange of a login token
// (the renewal route with the login token as the bearer, answering the
// account's app token) and the account deletion route, plus the login link a
// web login would hand back.
//
//   for (auto& r : linkLoginRoutes(account, "login-1")) backend.addRoute(r);
//   std::string link = loginLinkFor({{"app_token", "login-1"}, {"expires_at", 1900000000}});
#include <string>
#include <vector>

#include "tools/standins/http/backend_account_routes.h"
#include "tools/standins/http/backend_scenario.h"

namespace qirvo::standins {

inline constexpr const char* kDeletionMethod = "POST";
inline constexpr const char* kDeletionPath = "/user/delete-account";

// Route names: "login-exchange" (POST .../client-auth/refresh-app-token with
// "Authorization: Bearer <loginToken>"), "account-delete" (kDeletionMethod
// kDeletionPath with the account's bearer), then the account routes.
std::vector<ScenarioRoute> linkLoginRoutes(const AccountStandIn& account, const std::string& loginToken);
// The exchange of one more login token for the account's app token.
ScenarioRoute loginExchangeRoute(const AccountStandIn& account, const std::string& loginToken);
ScenarioRoute accountDeletionRoute(const AccountStandIn& account);

// Standard Base64 with padding.
std::string base64Encode(const std::string& bytes);
// "qirvo:///login?token=" + the token object's Base64 text, percent-encoded.
std::string loginLinkFor(const ScenarioJson& token);

}  // namespace qirvo::standins
