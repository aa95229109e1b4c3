#pragma once
// The QR-login side of the stand-in backend: the computer creates a session and
// polls it (no authorization), the poll answers a scripted sequence of states
// ending in approval with login token data, and the phone resolves, approves
// or rejects it with the signed-in user's app token.
//
//   for (auto& r : qrLoginRoutes({.prefix = "/api/v2"})) backend.addRoute(r);
//   // polls: pending, pending, pending, resolved, resolved, approved (repeated)
//   backend.addRoute(loginExchangeRoute(account, "standin-qr-login-token"));
#include <cstdint>
#include <string>
#include <vector>

#include "tools/standins/http/backend_scenario.h"

namespace qirvo::standins {

struct QrLoginStandIn {
  std::string prefix;  // the API base URL's path, e.g. "/api/v2"
  std::string sessionId = "standin-qr-session";
  std::string pollToken = "standin-poll-token";
  std::string qrCodeText = "qirvo://qr-login?sid=standin-qr-session";
  // The approved poll's token data: the login token the exchange renews.
  std::string loginToken = "standin-qr-login-token";
  std::int64_t expiresAt = 4102444800;
  std::string maskedEmail = "st***@example.invalid";
  // The poll's replies in turn; the last one repeats.
  std::vector<std::string> polls = {"pending", "pending", "pending", "resolved", "resolved", "approved"};
  std::string bearer = "standin-app-token";  // the phone's
};

// Route names: "qr-create" (POST .../qr-auth/create-session), "qr-poll" (GET
// .../qr-auth/poll with poll_token=<pollToken>), "qr-resolve", "qr-approve",
// "qr-reject" (POST with "Authorization: Bearer <bearer>" and
// {"qr_session_id": <sessionId>}).
std::vector<ScenarioRoute> qrLoginRoutes(const QrLoginStandIn& qr);

// One poll's envelope: {"status", "target"}, with the masked e-mail while
// resolved and the token data once approved or consumed.
ScenarioJson qrPollReply(const QrLoginStandIn& qr, const std::string& status);

}  // namespace qirvo::standins
