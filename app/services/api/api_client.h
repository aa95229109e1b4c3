#pragma once
// The client of the service's backend API: every request goes through the
// native library, and every answer or failure becomes an ApiResponse envelope.
// Only a failure of the token-invalid hook leaves request().
//
//   ApiResponse<UserInfo> r = co_await api.request<UserInfo>("GET", base + "/user", std::nullopt,
//       [](const Json& data) { return UserInfo::fromJson(data); });
#include <QCoroTask>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account/session/api_reply_log.h"
#include "app/account/models/account_replies.h"
#include "app/account/session/auth_state.h"
#include "app/services/api/device_name.h"
#include "app/services/http/http_client.h"
#include "app/services/models/api_response.h"
#include "app/services/vuvadar/vuvadar_service.h"

namespace qirvo::services {

// The envelope without its payload: what error answers give.
struct ApiEnvelopeHead {
  bool success = false;
  std::string code;
  std::string msg;
  template <class T>
  ApiResponse<T> as() const {
    ApiResponse<T> r;
    r.success = success;
    r.code = code;
    r.msg = msg;
    return r;
  }
};

inline constexpr const char* kParseErrorMessage = "响应解析失败";
inline constexpr const char* kTokenInvalidMessage = "Token 无效或已过期";
inline constexpr const char* kNoAuthMessage = "未设置认证信息";

// The local "NETWORK_ERROR" message for a failure kind.
QString networkErrorMessage(HttpErrorKind kind);

class ApiClient {
 public:
  template <class T>
  using Reader = std::function<T(const Json& data)>;
  using TokenInvalidHook = std::function<QCoro::Task<void>()>;

  struct RequestOptions {
    // None: {"Content-Type": "application/json"}; a map replaces that default.
    std::optional<QMap<QString, QString>> headers = {};
    bool notifyTokenInvalid = true;
  };

  static constexpr Millis kTimeout{30000};

  // Requests go through the service's library; connect and receive time-outs 30 s.
  ApiClient(std::weak_ptr<VuvaDarService> service, QString userAgent, VuvaDarLogSink log = defaultVuvaDarLogSink());
  // The same over another transport.
  ApiClient(std::shared_ptr<HttpClientAdapter> adapter, QString userAgent, VuvaDarLogSink log = defaultVuvaDarLogSink());

  template <class T>
  QCoro::Task<ApiResponse<T>> request(QString method, QString url, std::optional<Json> data, Reader<T> reader,
                                      RequestOptions options = {});

  // The envelope of a decoded body: none when it is not an object or a member
  // has the wrong type (logged); without a reader `data` is neither read nor checked.
  template <class T>
  std::optional<ApiResponse<T>> parseEnvelope(const ResponseData& body, const Reader<T>& reader) const;

  // The envelope of a failed request: the backend's own when its body has one,
  // else the local code; HTTP 401 first awaits the token-invalid hook when asked to.
  QCoro::Task<ApiEnvelopeHead> handleRequestError(bool notifyTokenInvalid, QString url, QString method,
                                                  HttpClientError error);

  void setAuth(QString apiBaseUrl, QString appToken);
  void clearAuth();

  // The account requests (api_client_account.cpp).
  // {"Authorization": "Bearer " + token, "Content-Type": "application/json"};
  // the stored app token when none is given.
  QMap<QString, QString> authHeaders(std::optional<QString> token = std::nullopt) const;
  // A request with the stored credentials to the stored base URL + path (joined
  // as plain text); "NO_AUTH" without sending when either is missing.
  template <class T>
  QCoro::Task<ApiResponse<T>> authedRequest(Reader<T> reader, QString method, QString path,
                                            std::optional<Json> data);
  QCoro::Task<ApiResponse<account::TokenInfo>> getTokenInfo();
  QCoro::Task<ApiResponse<account::TokenInfo>> refreshAppToken();
  // The login token as the bearer to the given base URL; a 401 never reports
  // the stored session invalid.
  QCoro::Task<ApiResponse<account::TokenInfo>> exchangeLoginToken(QString apiBaseUrl, QString loginToken);
  QCoro::Task<ApiResponse<account::UserInfo>> getUserInfo();
  QCoro::Task<ApiResponse<account::TempWebTokenData>> generateTempWebToken();
  // The device name, asked of the platform anew on every call; a failing query throws.
  QCoro::Task<QString> getDeviceName();
  void setDeviceIdentity(DeviceIdentity identity) { identity_ = std::move(identity); }
  const std::optional<QString>& appToken() const { return appToken_; }
  const std::optional<QString>& apiBaseUrl() const { return apiBaseUrl_; }
  void setOnTokenInvalid(TokenInvalidHook hook) { onTokenInvalid_ = std::move(hook); }
  const QString& userAgent() const { return userAgent_; }
  HttpClient& httpClient() { return client_; }

 private:
  // What one exchange gave: a decoded body, the client's error, or another failure.
  struct Exchange {
    ResponseData body;
    std::optional<HttpClientError> clientError;
    std::optional<QString> otherError;
  };
  void setup();
  // {"device_id", "device_name"} of the account requests.
  QCoro::Task<Json> deviceBody();
  // Steps 1 to 4 of a request; never throws.
  QCoro::Task<Exchange> exchange(QString method, QString url, std::optional<Json> data,
                                 std::optional<QMap<QString, QString>> headers);
  // Success, code and msg of an object body, none as parseEnvelope says.
  std::optional<ApiEnvelopeHead> parseHead(const ResponseData& body) const;
  void warnUnreadable(const QString& why) const;
  void logResponse(VuvaDarLogLevel level, int status, const ResponseData& body) const;

  QString userAgent_;
  VuvaDarLogSink log_;
  HttpClient client_;
  std::optional<QString> appToken_;
  std::optional<QString> apiBaseUrl_;
  TokenInvalidHook onTokenInvalid_;
  DeviceIdentity identity_;
};

template <class T>
std::optional<ApiResponse<T>> ApiClient::parseEnvelope(const ResponseData& body, const Reader<T>& reader) const {
  std::optional<ApiEnvelopeHead> head = parseHead(body);
  if (!head) return std::nullopt;
  ApiResponse<T> response = head->as<T>();
  if (!reader) return response;
  const Json& object = std::get<Json>(body);
  const auto it = object.find("data");
  if (it == object.end() || it->is_null()) return response;
  if (!it->is_object()) {
    warnUnreadable(QStringLiteral("data is not a JSON object"));
    return std::nullopt;
  }
  try {
    response.data = reader(*it);
  } catch (const std::exception& e) {
    warnUnreadable(QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  return response;
}

template <class T>
QCoro::Task<ApiResponse<T>> ApiClient::request(QString method, QString url, std::optional<Json> data, Reader<T> reader,
                                               RequestOptions options) {
  Exchange result = co_await exchange(method, url, std::move(data), std::move(options.headers));
  if (result.otherError) co_return account::mapUnknownApiError<T>(*result.otherError, method, url, log_);
  if (result.clientError) {
    // A failure of the hook is the one exception that leaves.
    const ApiEnvelopeHead head =
        co_await handleRequestError(options.notifyTokenInvalid, url, method, std::move(*result.clientError));
    co_return head.as<T>();
  }
  std::optional<ApiResponse<T>> envelope;
  try {
    envelope = parseEnvelope<T>(result.body, reader);
  } catch (const std::exception& e) {
    co_return account::mapUnknownApiError<T>(QString::fromUtf8(e.what()), method, url, log_);
  }
  if (envelope) co_return std::move(*envelope);
  co_return ApiEnvelopeHead{false, kParseErrorCode, kParseErrorMessage}.as<T>();
}

template <class T>
QCoro::Task<ApiResponse<T>> ApiClient::authedRequest(Reader<T> reader, QString method, QString path,
                                                     std::optional<Json> data) {
  if (!appToken_ || !apiBaseUrl_) co_return ApiEnvelopeHead{false, kNoAuthCode, kNoAuthMessage}.as<T>();
  RequestOptions options{.headers = authHeaders(*appToken_), .notifyTokenInvalid = true};
  const QString url = *apiBaseUrl_ + path;
  auto task = request<T>(std::move(method), url, std::move(data), std::move(reader), std::move(options));
  co_return co_await std::move(task);
}

}  // namespace qirvo::services
