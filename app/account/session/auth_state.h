// The stored sign-in state and the user's profile inside it, persisted under
// "auth_state". Numbers are read from any JSON number and truncated to whole
// numbers; texts must be texts or null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/state/records/record.h"

namespace qirvo::account {

using records::Json;

// The traffic quota in bytes.
struct UserTraffic {
  std::int64_t total = 0;
  std::int64_t used = 0;
  std::int64_t remaining = 0;
  std::int64_t todayUsed = 0;
  QIRVO_RECORD(UserTraffic, total, used, remaining, todayUsed)

  Json qirvoToJson() const;
  static UserTraffic qirvoFromJson(const Json& j);
};

// The user's profile as the backend sends it.
struct UserInfo {
  std::optional<std::string> userId;
  std::string username;
  std::string email;
  std::int64_t userClass = 0;
  std::int64_t classExpire = 0;
  std::string money = "0";
  UserTraffic traffic;
  std::int64_t nodeSpeedlimit = 0;
  std::int64_t nodeConnector = 0;
  std::int64_t onlineIpCount = 0;
  QIRVO_RECORD(UserInfo, userId, username, email, userClass, classExpire, money, traffic, nodeSpeedlimit,
               nodeConnector, onlineIpCount)

  Json qirvoToJson() const;
  static UserInfo qirvoFromJson(const Json& j);
};

// The login session. The presence of appToken alone means signed in (an empty
// text counts as present). The empty state has every optional field absent and
// expiresAt 0.
struct AuthState {
  std::optional<std::string> userId;
  std::optional<std::string> appToken;
  std::int64_t expiresAt = 0;  // seconds since the Unix epoch; 0 means unknown
  std::optional<UserInfo> userInfo;
  QIRVO_RECORD(AuthState, userId, (appToken, textMasked), expiresAt, userInfo)

  bool isLoggedIn() const { return appToken.has_value(); }

  Json qirvoToJson() const;
  static AuthState qirvoFromJson(const Json& j);
};

}  // namespace qirvo::account
