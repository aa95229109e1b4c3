/*
 * Builds the canned routes that trade a login token for the account's app token and delete the
 * account, and the link that carries a login token. The link takes three steps: the token object
 * is dumped as JSON, Base64-encoded, then percent-encoded. The exchange answers with
 * account.bearer, the same token the deletion and account routes ask for, so a client can go on
 * from one to the others.
 */
#include "tools/standins/http/backend_link_login_routes.h"

namespace qirvo::standins {

namespace {

ScenarioJson envelope(ScenarioJson data, std::string msg = "") {
  return ScenarioJson{{"success", true}, {"code", "OK"}, {"msg", std::move(msg)}, {"data", std::move(data)}};
}

// Keeps only the unreserved URL characters; Base64's '+', '/' and '=' become %2B, %2F and %3D. The
// unsigned char keeps c >> 4 within 0 to 15 for bytes above 127.
std::string percentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string base64Encode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  // One byte left: 'M' (77) gives the indexes 19 and 16, hence "TQ==".
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string loginLinkFor(const ScenarioJson& token) {
  return "qirvo:///login?token=" + percentEncode(base64Encode(token.dump()));
}

ScenarioRoute accountDeletionRoute(const AccountStandIn& account) {
  ScenarioRoute r;
  r.name = "account-delete";
  r.match.method = kDeletionMethod;
  r.match.path = account.prefix + kDeletionPath;
  r.match.headers["Authorization"] = "Bearer " + account.bearer;
  r.replies.push_back(ScriptedReply::json(200, envelope(nullptr, "Account deleted")));
  return r;
}

ScenarioRoute loginExchangeRoute(const AccountStandIn& account, const std::string& loginToken) {
  ScenarioRoute exchange;
  exchange.name = "login-exchange";
  exchange.match.method = "POST";
  exchange.match.path = account.prefix + "/client-auth/refresh-app-token";
  exchange.match.headers["Authorization"] = "Bearer " + loginToken;
  exchange.replies.push_back(ScriptedReply::json(200, accountTokenInfo(account, account.bearer)));
  return exchange;
}

std::vector<ScenarioRoute> linkLoginRoutes(const AccountStandIn& account, const std::string& loginToken) {
  // The exchange comes first, so it takes the request if loginToken equals the account's bearer.
  std::vector<ScenarioRoute> routes{loginExchangeRoute(account, loginToken), accountDeletionRoute(account)};
  for (ScenarioRoute& r : accountRoutes(account)) routes.push_back(std::move(r));
  return routes;
}

}  // namespace qirvo::standins
