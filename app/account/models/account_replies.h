// Records the backend sends in the data of its answers to the account, token
// and profile requests. Numbers are read from any JSON number and truncated
// to whole numbers; a text member holding something else fails the read.
// Tokens are masked in the text form, so a record can be logged.
#pragma once

#include <optional>
#include <string>

#include "app/state/values/truncating_int.h"
#include "app/state/records/record.h"

namespace qirvo::account {

using state::TruncatingInt;

// The answer to the token-information request and to the token exchange.
// Absent or null members give none, 0 or false; writing puts every key.
struct TokenInfo {
  std::optional<std::string> userId;
  std::optional<std::string> tokenType;
  TruncatingInt expiresAt;  // seconds since the Unix epoch
  bool isActive = false;
  TruncatingInt createdAt;
  std::optional<TruncatingInt> lastUsedAt;
  std::optional<std::string> appToken;
  QIRVO_RECORD(TokenInfo, (userId, jsonKey("user_id")), (tokenType, jsonKey("token_type")),
               (expiresAt, jsonKey("expires_at")), (isActive, jsonKey("is_active")),
               (createdAt, jsonKey("created_at")), (lastUsedAt, jsonKey("last_used_at")),
               (appToken, jsonKey("app_token"), textMasked))
};

// What a login link, the local login callback and an approved QR session
// carry: a login token still to be exchanged for the app token.
struct LoginTokenData {
  std::string appToken;
  TruncatingInt expiresAt;
  std::optional<std::string> siteCode;
  QIRVO_RECORD(LoginTokenData, (appToken, jsonKey("app_token"), jsonRequired, textMasked),
               (expiresAt, jsonKey("expires_at"), jsonRequired), (siteCode, jsonKey("site_code")))
};

// A one-time address of the user centre and its token.
struct TempWebTokenData {
  std::string tempWebToken;
  std::string webUrl;
  TruncatingInt expiresAt;
  QIRVO_RECORD(TempWebTokenData, (tempWebToken, jsonKey("temp_web_token"), jsonRequired, textMasked),
               (webUrl, jsonKey("web_url"), jsonRequired, textMasked), (expiresAt, jsonKey("expires_at"), jsonRequired))
};

// The answer to the profile request: the subscription profile text.
struct NodeProfileData {
  std::optional<std::string> userId;
  std::string profile;
  QIRVO_RECORD(NodeProfileData, (userId, jsonKey("user_id")), profile)
};

}  // namespace qirvo::account
