/*
 * Scripts both sides of a QR login: the computer's create and poll routes and the phone's
 * authorized ones. They are tied together only by the values in QrLoginStandIn: the create reply
 * hands out the session id and poll token that the other routes then demand. They share no state,
 * so an approval or rejection by the phone does not change what the poll answers; only the number
 * of polls does.
 */
#include "tools/standins/http/backend_qr_login_routes.h"

namespace qirvo::standins {
namespace {

ScenarioJson envelope(ScenarioJson data) {
  return ScenarioJson{{"success", true}, {"code", "OK"}, {"msg", ""}, {"data", std::move(data)}};
}

// A request with another bearer or session id, or with a body that is not JSON, does not match and
// is left to later routes.
ScenarioRoute phoneRoute(std::string name, const QrLoginStandIn& qr, const std::string& path, ScenarioJson data) {
  ScenarioRoute r;
  r.name = std::move(name);
  r.match.method = "POST";
  r.match.path = qr.prefix + path;
  r.match.headers["Authorization"] = "Bearer " + qr.bearer;
  r.match.bodyPointers.emplace_back("/qr_session_id", qr.sessionId);
  r.replies.push_back(ScriptedReply::json(200, envelope(std::move(data))));
  return r;
}

}  // namespace

ScenarioJson qrPollReply(const QrLoginStandIn& qr, const std::string& status) {
  ScenarioJson data{{"status", status}, {"target", "app"}};
  if (status == "resolved") data["resolved_user_masked_email"] = qr.maskedEmail;
  if (status == "approved" || status == "consumed")
    data["token_data"] = {{"app_token", qr.loginToken}, {"expires_at", qr.expiresAt}};
  return envelope(std::move(data));
}

std::vector<ScenarioRoute> qrLoginRoutes(const QrLoginStandIn& qr) {
  ScenarioRoute create;
  create.name = "qr-create";
  create.match.method = "POST";
  create.match.path = qr.prefix + "/qr-auth/create-session";
  create.replies.push_back(ScriptedReply::json(200, envelope({{"qr_session_id", qr.sessionId},
                                                              {"poll_token", qr.pollToken},
                                                              {"qr_code_text", qr.qrCodeText},
                                                              {"expires_at", qr.expiresAt}})));
  ScenarioRoute poll;
  poll.name = "qr-poll";
  poll.match.method = "GET";
  poll.match.path = qr.prefix + "/qr-auth/poll";
  poll.match.query["poll_token"] = qr.pollToken;
  for (const std::string& status : qr.polls) poll.replies.push_back(ScriptedReply::json(200, qrPollReply(qr, status)));
  return {create, poll,
          phoneRoute("qr-resolve", qr, "/qr-auth/resolve",
                     {{"target", "app"},
                      {"status", "resolved"},
                      {"expires_at", qr.expiresAt},
                      {"display", {{"title", "Log in on a computer?"}, {"sub_title", "QirvoVPN on a stand-in desktop"}}}}),
          phoneRoute("qr-approve", qr, "/qr-auth/approve", {{"status", "approved"}}),
          phoneRoute("qr-reject", qr, "/qr-auth/reject", {{"status", "rejected"}})};
}

}  // namespace qirvo::standins
