// The envelope of every backend answer, generic over the payload record.
#pragma once

#include <optional>
#include <string>

#include "app/state/records/record.h"

namespace qirvo::services {

// JSON {"success", "code", "msg", "data"}: success absent gives false, code and
// msg absent give ""; data is read by the payload's reader when present and
// not null. A member of the wrong kind, or a payload that cannot be read,
// fails the read.
template <class T>
struct ApiResponse {
  bool success = false;
  std::string code;  // the backend's code, or one of the local codes below
  std::string msg;
  std::optional<T> data;
  QIRVO_GENERIC_RECORD(ApiResponse, T, success, code, msg, data)
};

// Codes of the answers the app makes up itself when no envelope came back.
inline constexpr const char* kParseErrorCode = "PARSE_ERROR";
inline constexpr const char* kTokenInvalidCode = "TOKEN_INVALID";
inline constexpr const char* kNetworkErrorCode = "NETWORK_ERROR";
inline constexpr const char* kUnknownErrorCode = "UNKNOWN_ERROR";
inline constexpr const char* kNoAuthCode = "NO_AUTH";

}  // namespace qirvo::services
