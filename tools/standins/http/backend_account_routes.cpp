#include "tools/standins/http/backend_account_routes.h"

namespace qirvo::standins {
namespace {

ScenarioJson envelope(ScenarioJson data) {
  return ScenarioJson{{"success", true}, {"code", "OK"}, {"msg", ""}, {"data", std::move(data)}};
}

ScenarioRoute route(std::string name, std::string method, const AccountStandIn& account, const std::string& path,
                    ScenarioJson body) {
  ScenarioRoute r;
  r.name = std::move(name);
  r.match.method = std::move(method);
  r.match.path = account.prefix + path;
  r.match.headers["Authorization"] = "Bearer " + account.bearer;
  r.replies.push_back(ScriptedReply::json(200, body));
  return r;
}

}  // namespace

ScenarioJson accountTokenInfo(const AccountStandIn& account, const std::string& token) {
  return envelope({{"user_id", account.userId},
                   {"token_type", "app"},
                   {"expires_at", account.expiresAt},
                   {"is_active", true},
                   {"created_at", account.expiresAt - 30 * 86400},
                   {"last_used_at", nullptr},
                   {"app_token", token}});
}

ScenarioJson accountUserInfo(const AccountStandIn& account) {
  return envelope({{"user_id", account.userId},
                   {"username", "standin"},
                   {"email", account.email},
                   {"class", 1},
                   {"class_expire", account.expiresAt},
                   {"money", "12.50"},
                   {"traffic", {{"total", 107374182400}, {"used", 1073741824}, {"remaining", 106300440576},
                                {"today_used", 0}}},
                   {"node_speedlimit", 0},
                   {"node_connector", 3},
                   {"online_ip_count", 1}});
}

std::vector<ScenarioRoute> accountRoutes(const AccountStandIn& account) {
  ScenarioJson tokenInfo = accountTokenInfo(account, account.bearer);
  tokenInfo["data"].erase("app_token");
  return {
      route("account-token-info", "GET", account, "/client-auth/token-info", tokenInfo),
      route("account-refresh", "POST", account, "/client-auth/refresh-app-token",
            accountTokenInfo(account, account.renewedToken)),
      route("account-user-info", "GET", account, "/user/info", accountUserInfo(account)),
      route("account-temp-web-token", "POST", account, "/client-auth/generate-temp-web-token",
            envelope({{"temp_web_token", "standin-temp-web-token"},
                      {"web_url", account.webUrl},
                      {"expires_at", account.expiresAt}})),
  };
}

}  // namespace qirvo::standins
