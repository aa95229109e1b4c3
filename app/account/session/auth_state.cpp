/*
 * Converts the sign-in state, the profile nested in it and the traffic quota nested in that to
 * JSON and back. Decoding first insists on an object, then reads field by field through helpers
 * that treat an absent key and a null alike. Each record hands its nested object to the next
 * record's decoder without catching, so one bad value deep inside fails the whole decode. Keys
 * must match between the writing and the reading method: a mismatch reads as absent and quietly
 * gives the default.
 */
#include "app/account/session/auth_state.h"

#include "app/state/values/truncating_int.h"

namespace qirvo::account {

namespace {

using records::DecodeError;

// The result points into j and is valid only while j lives unchanged. Run requireObject first: on
// a non-object, find reports nothing, which would pass a wrong type off as a missing key.
const Json* member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

void requireObject(const Json& j, const char* record) {
  if (!j.is_object()) throw DecodeError(std::string(record) + ": expected an object, got " + j.type_name());
}

// Any JSON number, truncated toward zero; absent or null gives 0.
std::int64_t wholeNumber(const Json& j, const char* key, const char* record) {
  const Json* v = member(j, key);
  if (!v) return 0;
  try {
    return state::truncatedJsonInteger(*v);
  } catch (const DecodeError& e) {
    // Puts the place in front, as in "UserTraffic.used: ...", because the inner error is raised
    // from the bare value without its key.
    throw DecodeError(std::string(record) + "." + key + ": " + e.what());
  }
}

// An empty text is returned as present; only an absent key or a null gives nullopt. Numbers are
// refused, not converted.
std::optional<std::string> optionalText(const Json& j, const char* key, const char* record) {
  const Json* v = member(j, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw DecodeError(std::string(record) + "." + key + ": expected a text, got " + v->type_name());
  return v->get<std::string>();
}

// Writes none as an explicit null, so the key is always there.
Json textOrNull(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json UserTraffic::qirvoToJson() const {
  Json j = Json::object();
  j["total"] = total;
  j["used"] = used;
  j["remaining"] = remaining;
  j["today_used"] = todayUsed;
  return j;
}

UserTraffic UserTraffic::qirvoFromJson(const Json& j) {
  requireObject(j, "UserTraffic");
  return UserTraffic{.total = wholeNumber(j, "total", "UserTraffic"),
                     .used = wholeNumber(j, "used", "UserTraffic"),
                     .remaining = wholeNumber(j, "remaining", "UserTraffic"),
                     .todayUsed = wholeNumber(j, "today_used", "UserTraffic")};
}

Json UserInfo::qirvoToJson() const {
  Json j = Json::object();
  j["user_id"] = textOrNull(userId);
  j["username"] = username;
  j["email"] = email;
  j["class"] = userClass;
  j["class_expire"] = classExpire;
  j["money"] = money;
  j["traffic"] = traffic.qirvoToJson();
  j["node_speedlimit"] = nodeSpeedlimit;
  j["node_connector"] = nodeConnector;
  j["online_ip_count"] = onlineIpCount;
  return j;
}

UserInfo UserInfo::qirvoFromJson(const Json& j) {
  constexpr const char* r = "UserInfo";
  requireObject(j, r);
  UserInfo u;
  u.userId = optionalText(j, "user_id", r);
  // Name and e-mail fall back to an empty text and money to "0"; userId alone keeps absent apart
  // from empty.
  u.username = optionalText(j, "username", r).value_or("");
  u.email = optionalText(j, "email", r).value_or("");
  u.userClass = wholeNumber(j, "class", r);
  u.classExpire = wholeNumber(j, "class_expire", r);
  u.money = optionalText(j, "money", r).value_or("0");
  // Without this key the quota keeps its zero defaults, but a value of another type throws.
  if (const Json* t = member(j, "traffic")) u.traffic = UserTraffic::qirvoFromJson(*t);
  u.nodeSpeedlimit = wholeNumber(j, "node_speedlimit", r);
  u.nodeConnector = wholeNumber(j, "node_connector", r);
  u.onlineIpCount = wholeNumber(j, "online_ip_count", r);
  return u;
}

Json AuthState::qirvoToJson() const {
  Json j = Json::object();
  j["userId"] = textOrNull(userId);
  j["appToken"] = textOrNull(appToken);
  j["expiresAt"] = expiresAt;
  j["userInfo"] = userInfo ? userInfo->qirvoToJson() : Json(nullptr);
  return j;
}

AuthState AuthState::qirvoFromJson(const Json& j) {
  constexpr const char* r = "AuthState";
  requireObject(j, r);
  AuthState s;
  s.userId = optionalText(j, "userId", r);
  s.appToken = optionalText(j, "appToken", r);
  s.expiresAt = wholeNumber(j, "expiresAt", r);
  if (const Json* u = member(j, "userInfo")) s.userInfo = UserInfo::qirvoFromJson(*u);
  return s;
}

}  // namespace qirvo::account
