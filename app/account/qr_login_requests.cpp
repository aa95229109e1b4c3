/*
 * Builds the five backend calls of QR login on top of ApiClient. Creating and polling a session go
 * through unauthenticatedRequest() with an explicit base URL, while resolve, approve and reject go
 * through sessionAction() and authedRequest(). The functions keep no state between calls; the
 * session id or poll token from an earlier reply links them.
 */
#include "app/account/qr_login_requests.h"

#include "app/account/login_link.h"

namespace qirvo::account {

namespace {

using services::ApiClient;
using services::ApiResponse;

// Strings are taken by value so that the coroutine's frame owns them while it is suspended. The
// client is only referenced and has to outlive the call.
template <class T>
QCoro::Task<ApiResponse<T>> unauthenticatedRequest(ApiClient& api, QString apiBaseUrl, QString path, QString method,
                                                   std::optional<Json> body) {
  // Needs a T with a static qirvoFromJson; a type read in another way can't use this helper.
  ApiClient::Reader<T> reader = [](const Json& data) { return T::qirvoFromJson(data); };
  ApiClient::RequestOptions options{.headers = QMap<QString, QString>{{QStringLiteral("Content-Type"),
                                                                       QStringLiteral("application/json")}},
                                    .notifyTokenInvalid = false};
  // Base and path are joined as they stand, so the path has to bring its leading "/" and the base
  // must not end in one.
  auto call = api.request<T>(std::move(method), apiBaseUrl + path, std::move(body), std::move(reader), std::move(options));
  co_return co_await std::move(call);
}

// The reader is a parameter because the result types are read by differently named functions. The
// path is kept as a bare pointer, so it has to be a string literal or live as long as the call.
template <class T>
QCoro::Task<ApiResponse<T>> sessionAction(ApiClient& api, const char* path, QString sessionId,
                                          ApiClient::Reader<T> reader) {
  auto call = api.authedRequest<T>(std::move(reader), QStringLiteral("POST"), QString::fromLatin1(path),
                                   Json{{"qr_session_id", sessionId.toStdString()}});
  co_return co_await std::move(call);
}

}  // namespace

QCoro::Task<ApiResponse<QrLoginSession>> createQrSession(ApiClient& api, QString apiBaseUrl) {
  // The name is fetched first because it is part of the body, so the session request goes out only
  // after this wait.
  const QString deviceName = co_await api.getDeviceName();
  auto call = unauthenticatedRequest<QrLoginSession>(api, std::move(apiBaseUrl), QStringLiteral("/qr-auth/create-session"),
                                                     QStringLiteral("POST"),
                                                     Json{{"target", "app"}, {"device_name", deviceName.toStdString()}});
  co_return co_await std::move(call);
}

QCoro::Task<ApiResponse<QrLoginPollResult>> pollQrSession(ApiClient& api, QString apiBaseUrl, QString pollToken) {
  // The token is encoded because it stands in a query, where a raw "&" would end it and a raw "+"
  // would be read as a space. A GET sends no body.
  auto call = unauthenticatedRequest<QrLoginPollResult>(
      api, std::move(apiBaseUrl), QStringLiteral("/qr-auth/poll?poll_token=") + formEncodeComponent(pollToken),
      QStringLiteral("GET"), std::nullopt);
  co_return co_await std::move(call);
}

QCoro::Task<ApiResponse<QrLoginResolveResult>> resolveQrSession(ApiClient& api, QString sessionId) {
  // Only this one of the three session actions reads its reply as QrLoginResolveResult.
  auto call = sessionAction<QrLoginResolveResult>(api, "/qr-auth/resolve", std::move(sessionId),
                                                  [](const Json& data) { return QrLoginResolveResult::qirvoFromJson(data); });
  co_return co_await std::move(call);
}

QCoro::Task<ApiResponse<QrLoginActionResult>> approveQrSession(ApiClient& api, QString sessionId) {
  auto call = sessionAction<QrLoginActionResult>(api, "/qr-auth/approve", std::move(sessionId),
                                                 [](const Json& data) { return QrLoginActionResult::fromJson(data); });
  co_return co_await std::move(call);
}

QCoro::Task<ApiResponse<QrLoginActionResult>> rejectQrSession(ApiClient& api, QString sessionId) {
  // Differs from approval in the path alone; both send the session id and read the same result
  // type.
  auto call = sessionAction<QrLoginActionResult>(api, "/qr-auth/reject", std::move(sessionId),
                                                 [](const Json& data) { return QrLoginActionResult::fromJson(data); });
  co_return co_await std::move(call);
}

}  // namespace qirvo::account
