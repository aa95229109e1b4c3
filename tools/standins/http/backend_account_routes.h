#pragma once
// The account routes of the stand-in backend for one signed-in user: token
// information, token renewal (which the login exchange also uses), the profile
// and the temporary web token, each answering only its own bearer.
//
//   BackendStandIn backend;
//   for (auto& r : accountRoutes({.prefix = "/api/v2", .bearer = "t1"})) backend.addRoute(r);
#include <cstdint>
#include <string>
#include <vector>

#include "tools/standins/http/backend_scenario.h"

namespace qirvo::standins {

struct AccountStandIn {
  std::string prefix;                  // the API base URL's path, e.g. "/api/v2"
  std::string bearer = "standin-app-token";
  std::string renewedToken = "standin-app-token-renewed";
  std::string userId = "10001";
  std::int64_t expiresAt = 4102444800;  // of the renewed token
  std::string email = "standin@example.invalid";
  std::string webUrl = "http://127.0.0.1/user-centre";
};

// Route names: "account-token-info", "account-refresh", "account-user-info",
// "account-temp-web-token" (each with "Authorization: Bearer <bearer>").
std::vector<ScenarioRoute> accountRoutes(const AccountStandIn& account);

// The envelopes the routes answer with.
ScenarioJson accountTokenInfo(const AccountStandIn& account, const std::string& token);
ScenarioJson accountUserInfo(const AccountStandIn& account);

}  // namespace qirvo::standins
