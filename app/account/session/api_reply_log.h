#pragma once
// Log helpers of the backend requests: the shortened text of a reply body, and
// the envelope of a request that failed with anything but a transport error.
#include <QString>

#include <optional>

#include "app/services/models/api_response.h"
#include "app/services/vuvadar/vuvadar_service.h"

namespace qirvo::account {

// "null" for none; the text itself up to 200 UTF-16 units; else its first 200
// followed by "... (<length> chars total)".
QString truncateForLog(const std::optional<QString>& value);

// The error line: "API" / method + " " + the URL as a sensitive value + " 未知异常: " + the error.
void logUnknownApiError(const QString& error, const QString& method, const QString& url,
                        const services::VuvaDarLogSink& log);

inline constexpr const char* kUnknownApiErrorMessage = "请求失败，请稍后重试";

// Logs the failure and gives the fixed "UNKNOWN_ERROR" envelope.
template <class T>
services::ApiResponse<T> mapUnknownApiError(const QString& error, const QString& method, const QString& url,
                                            const services::VuvaDarLogSink& log = services::defaultVuvaDarLogSink()) {
  logUnknownApiError(error, method, url, log);
  services::ApiResponse<T> response;
  response.code = services::kUnknownErrorCode;
  response.msg = kUnknownApiErrorMessage;
  return response;
}

}  // namespace qirvo::account
