/*
 * Sends HTTP requests through an adapter and turns their outcome into either a body or an envelope
 * head with success, code and msg. exchange catches what goes wrong and hands it back as data;
 * handleRequestError then turns a client error into a head, preferring the one the server sent.
 * Both log through the same sink, with URLs and bodies redacted first. The interceptor and
 * timeouts are installed once, at construction, and apply to every request of this client.
 */
#include "app/services/api/api_client.h"

#include <stdexcept>

#include "app/services/http/vuvadar_client_adapter.h"
#include "app/services/vuvadar/credential_redaction.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::services {
namespace {

QString sensitive(const QString& text) { return shell::SensitiveValue(redactCredentials(text)).toString(); }

// Invalid UTF-8 is replaced rather than thrown on, so a malformed string in the data cannot make
// the log line fail the request.
QString jsonText(const Json& json) {
  return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

QString networkErrorMessage(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::connectionTimeout:
    case HttpErrorKind::sendTimeout:
    case HttpErrorKind::receiveTimeout: return QStringLiteral("连接超时，请检查网络后重试");
    case HttpErrorKind::cancelled: return QStringLiteral("请求已取消");
    case HttpErrorKind::connectionError: return QStringLiteral("网络连接失败，请检查网络设置");
    // These kinds share the general text after the switch. Without a default label, a compiler
    // that warns about switches can point out a newly added kind.
    case HttpErrorKind::badCertificate:
    case HttpErrorKind::badResponse:
    case HttpErrorKind::unknown: break;
  }
  return QStringLiteral("请求失败，请稍后重试");
}

// The sink is copied into both arguments, not moved: their evaluation order is unspecified, so a
// move in one could leave the other with an empty sink.
ApiClient::ApiClient(std::weak_ptr<VuvaDarService> service, QString userAgent, VuvaDarLogSink log)
    : ApiClient(std::make_shared<VuvaDarClientAdapter>(std::move(service), log), std::move(userAgent), log) {}

ApiClient::ApiClient(std::shared_ptr<HttpClientAdapter> adapter, QString userAgent, VuvaDarLogSink log)
    : userAgent_(std::move(userAgent)), log_(std::move(log)), client_({}, std::move(adapter)) {
  setup();
}

void ApiClient::setup() {
  // The lambda captures a copy of the user agent, not this object. A User-Agent set by the caller
  // wins, and an empty agent adds no header.
  client_.addInterceptor({.onRequest = [userAgent = userAgent_](HttpRequestOptions& request) {
    if (!userAgent.isEmpty() && !request.headers.contains(QStringLiteral("User-Agent")))
      request.headers.set(QStringLiteral("User-Agent"), userAgent);
  }});
  client_.options().connectTimeout = kTimeout;
  client_.options().receiveTimeout = kTimeout;
}

// Only stores the pair; exchange takes a complete URL and does not read either value.
void ApiClient::setAuth(QString apiBaseUrl, QString appToken) {
  apiBaseUrl_ = std::move(apiBaseUrl);
  appToken_ = std::move(appToken);
}

void ApiClient::clearAuth() {
  apiBaseUrl_.reset();
  appToken_.reset();
}

void ApiClient::warnUnreadable(const QString& why) const {
  log_(VuvaDarLogLevel::warning, "API", QStringLiteral("解析响应失败: ") + why);
}

void ApiClient::logResponse(VuvaDarLogLevel level, int status, const ResponseData& body) const {
  const std::optional<QString> text = responseDataText(body);
  // Redaction comes before truncation, since a credential cut in half might no longer be
  // recognised. A body without a text form is passed on as none.
  const QString shown = account::truncateForLog(text ? std::optional<QString>(redactCredentials(*text)) : std::nullopt);
  log_(level, "API",
       "Response: statusCode=" + QString::number(status) + ", data=" + shell::SensitiveValue(shown).toString());
}

// The parameters are taken by value because the coroutine may still need them after the caller's
// arguments are gone. Of the result's three fields, a completed request fills body and a failed
// one fills an error.
QCoro::Task<ApiClient::Exchange> ApiClient::exchange(QString method, QString url, std::optional<Json> data,
                                                     std::optional<QMap<QString, QString>> headers) {
  Exchange result;
  try {
    log_(VuvaDarLogLevel::info, "API",
         method + " " + sensitive(url) + (data ? ", data=" + sensitive(jsonText(*data)) : QString()));
    HttpRequestOptions request;
    request.method = method;
    request.uri = QUrl(url);
    // The JSON content type is a default for callers that pass no map. A given map replaces it
    // entirely, so an empty map sends no Content-Type from here.
    if (!headers) headers = QMap<QString, QString>{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    for (auto it = headers->cbegin(); it != headers->cend(); ++it) request.headers.set(it.key(), it.value());
    // Method names are compared case-sensitively: "get" throws below and comes back as otherError.
    // Data given with GET is logged but not attached to the request.
    if (method == "POST" || method == "PUT" || method == "DELETE") {
      if (data) request.data = *data;
    } else if (method != "GET") {
      throw std::invalid_argument("Unsupported HTTP method: " + method.toStdString());
    }
    HttpResponse response = co_await client_.request(std::move(request));
    // Logging has to come before the body is moved into the result.
    logResponse(VuvaDarLogLevel::info, response.statusCode, response.data);
    result.body = std::move(response.data);
  } catch (const HttpClientError& e) {
    // A catch block cannot co_await, so the error is carried out in the result, with its kind and
    // response intact for handleRequestError.
    result.clientError = e;
  } catch (const std::exception& e) {
    result.otherError = QString::fromUtf8(e.what());
  }
  co_return result;
}

// A body that is not a JSON object gives none silently, while a member of the wrong kind also logs
// a warning. Absent and null members keep the head's defaults: {"success":true,"code":null} gives
// a head with success set, but {"code":401} gives none because the code is a number.
std::optional<ApiEnvelopeHead> ApiClient::parseHead(const ResponseData& body) const {
  const Json* object = std::get_if<Json>(&body);
  if (!object || !object->is_object()) return std::nullopt;
  ApiEnvelopeHead head;
  const auto member = [object](const char* key) -> const Json* {
    const auto it = object->find(key);
    return it == object->end() || it->is_null() ? nullptr : &*it;  // null reads as absent
  };
  const auto unreadable = [this](const QString& why) -> std::optional<ApiEnvelopeHead> {
    warnUnreadable(why);
    return std::nullopt;
  };
  if (const Json* success = member("success")) {
    if (!success->is_boolean()) return unreadable("success is not a bool");
    head.success = success->get<bool>();
  }
  for (auto [key, field] : {std::pair{"code", &head.code}, std::pair{"msg", &head.msg}}) {
    if (const Json* value = member(key)) {
      if (!value->is_string()) return unreadable(QString(key) + " is not a text");
      *field = value->get<std::string>();
    }
  }
  return head;
}

QCoro::Task<ApiEnvelopeHead> ApiClient::handleRequestError(bool notifyTokenInvalid, QString url, QString method,
                                                           HttpClientError error) {
  log_(VuvaDarLogLevel::error, "API",
       method + " " + sensitive(url) + " " + HttpClientError::kTypeName + ": " + httpErrorKindName(error.kind()) +
           ", message: " + error.message());
  const std::optional<HttpResponse>& response = error.response();
  if (response) logResponse(VuvaDarLogLevel::error, response->statusCode, response->data);
  const ResponseData body = response ? response->data : ResponseData{};
  if (response && response->statusCode == 401) {
    if (notifyTokenInvalid) {
      log_(VuvaDarLogLevel::info, "API", QStringLiteral("Token 无效，触发 onTokenInvalid 回调"));
      // The callback is awaited, so the caller gets its head only after the callback has finished.
      if (onTokenInvalid_) co_await onTokenInvalid_();
    }
    // The fallback replaces a missing head, not missing members: a 401 with {"msg":"x"} returns
    // "x" and the default code, not kTokenInvalidCode.
    co_return parseHead(body).value_or(ApiEnvelopeHead{false, kTokenInvalidCode, kTokenInvalidMessage});
  }
  // Also reached without a response: the empty body then yields no head, and the text is chosen
  // from the error kind, so a receive timeout reads as a connection timeout.
  if (auto head = parseHead(body)) co_return *head;
  co_return ApiEnvelopeHead{false, kNetworkErrorCode, networkErrorMessage(error.kind()).toStdString()};
}

}  // namespace qirvo::services
