#pragma once
// The application's HTTP client: client-wide options merged into each request,
// request interceptors, a replaceable transport adapter, status validation (a
// status outside 200..299 is a bad-response error carrying the response) and
// JSON decoding of answers that say they are JSON.
//
//   HttpClient client({.connectTimeout = 30s, .receiveTimeout = 30s});
//   client.addInterceptor({.onRequest = [](HttpRequestOptions& r) { r.headers.set("X-A", "1"); }});
//   client.setAdapter(std::make_shared<VuvaDarClientAdapter>(service));
//   HttpResponse r = co_await client.request({.method = "GET", .uri = QUrl("https://h/x")});
//   // throws HttpClientError with kind(), message() and, for bad responses, response()
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

#include "app/state/records/value_traits.h"

namespace qirvo::async {
class TimerFactory;
}

namespace qirvo::services {

using Json = records::Json;

// Why a request failed. The native adapter gives connectionTimeout, cancelled,
// connectionError and unknown; the others come from the client and the platform adapter.
enum class HttpErrorKind {
  connectionTimeout,
  sendTimeout,
  receiveTimeout,
  badCertificate,
  badResponse,
  cancelled,
  connectionError,
  unknown,
};
// "connectionTimeout", "badResponse", ...: the kind as log lines show it.
QString httpErrorKindName(HttpErrorKind kind);

// Request headers in the order set; names keep their case, lookups ignore it.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<std::pair<QString, QString>> entries);
  // Replaces a header of the same name (any case), else appends.
  void set(const QString& name, const QString& value);
  std::optional<QString> value(const QString& name) const;
  bool contains(const QString& name) const { return value(name).has_value(); }
  void remove(const QString& name);
  const QList<std::pair<QString, QString>>& entries() const { return entries_; }
  bool isEmpty() const { return entries_.isEmpty(); }

 private:
  QList<std::pair<QString, QString>> entries_;
};

// How the answer's body is handed back.
enum class ResponseType {
  json,   // decoded when the answer's content type is JSON, else text
  plain,  // text
  bytes,  // the bytes as received
};

// A request body: JSON (sent as its text), or text or bytes sent as they are.
using RequestData = std::variant<std::monostate, Json, QString, QByteArray>;
// A decoded answer: none (empty JSON body), JSON, text or bytes.
using ResponseData = std::variant<std::monostate, Json, QString, QByteArray>;

using Millis = std::chrono::milliseconds;

struct HttpRequestOptions {
  QString method = QStringLiteral("GET");
  QUrl uri = {};  // relative ones are resolved against the client's base URL
  HttpHeaders headers = {};
  RequestData data = {};
  // Unset: the client's own. The native library takes only whole seconds.
  std::optional<Millis> connectTimeout = {};
  std::optional<Millis> receiveTimeout = {};
  std::optional<Millis> sendTimeout = {};
  // The caller stops waiting after this long (the work itself may run on); the
  // request then fails with receiveTimeout.
  std::optional<Millis> callerTimeout = {};
  std::optional<ResponseType> responseType = {};
  // Requested: the caller no longer wants the answer; the request fails as cancelled.
  std::stop_token cancel = {};
};

// What a transport adapter gives back: status, headers (lower-case names,
// each with its values) and the raw body.
struct HttpAdapterResponse {
  int statusCode = 0;
  QMap<QString, QStringList> headers;
  QByteArray body;
};

struct HttpResponse {
  HttpRequestOptions request;
  int statusCode = 0;
  QMap<QString, QStringList> headers;
  ResponseData data;
  // The first value of a header (lower-case name), empty when absent.
  QString header(const QString& lowerCaseName) const;
};

// The one error of the client: kind, message, the underlying error's text, and
// for bad responses the response.
class HttpClientError : public std::runtime_error {
 public:
  // Stable name for log lines (a type's own name is not portable).
  static constexpr const char* kTypeName = "HttpClientError";

  HttpClientError(HttpErrorKind kind, QString message, QString error = {},
                  std::optional<HttpResponse> response = std::nullopt);
  HttpErrorKind kind() const { return kind_; }
  const QString& message() const { return message_; }
  const QString& error() const { return error_; }
  const std::optional<HttpResponse>& response() const { return response_; }
  const HttpRequestOptions& request() const { return request_; }
  void setRequest(HttpRequestOptions request) { request_ = std::move(request); }

 private:
  HttpErrorKind kind_;
  QString message_;
  QString error_;
  std::optional<HttpResponse> response_;
  HttpRequestOptions request_;
};

// The body as the adapter gets it: the chunks of a stream, none without a body.
using BodyStream = std::vector<QByteArray>;

class HttpClientAdapter {
 public:
  virtual ~HttpClientAdapter();
  // Sends one merged request; throws HttpClientError for transport failures and
  // returns every status (validation is the client's).
  virtual QCoro::Task<HttpAdapterResponse> fetch(HttpRequestOptions options, std::optional<BodyStream> body,
                                                 std::stop_token cancel) = 0;
};

struct HttpInterceptor {
  // Runs on the merged request before the adapter sees it; may change it, or
  // throw to fail the request.
  std::function<void(HttpRequestOptions&)> onRequest;
};

struct HttpBaseOptions {
  QString baseUrl = {};
  HttpHeaders headers = {};
  std::optional<Millis> connectTimeout = {};
  std::optional<Millis> receiveTimeout = {};
  std::optional<Millis> sendTimeout = {};
  ResponseType responseType = ResponseType::json;
};

class HttpClient {
 public:
  // Without an adapter the platform's (QNetworkAccessManager) is used; without
  // timers the system's.
  explicit HttpClient(HttpBaseOptions options = {}, std::shared_ptr<HttpClientAdapter> adapter = nullptr,
                      std::shared_ptr<async::TimerFactory> timers = nullptr);
  ~HttpClient();

  HttpBaseOptions& options() { return options_; }
  const HttpBaseOptions& options() const { return options_; }
  void addInterceptor(HttpInterceptor interceptor) { interceptors_.push_back(std::move(interceptor)); }
  void setAdapter(std::shared_ptr<HttpClientAdapter> adapter) { adapter_ = std::move(adapter); }
  const std::shared_ptr<HttpClientAdapter>& adapter() const { return adapter_; }

  // Throws HttpClientError only.
  QCoro::Task<HttpResponse> request(HttpRequestOptions request);

  // The request as the adapter sees it: client options under the request's,
  // interceptors applied. Throws what an interceptor throws.
  HttpRequestOptions merge(HttpRequestOptions request) const;

 private:
  QCoro::Task<HttpAdapterResponse> send(HttpRequestOptions merged);

  HttpBaseOptions options_;
  std::vector<HttpInterceptor> interceptors_;
  std::shared_ptr<HttpClientAdapter> adapter_;
  std::shared_ptr<async::TimerFactory> timers_;
};

// The body of a request's data: JSON as its text, text as UTF-8, bytes as given.
std::optional<BodyStream> bodyStreamOf(const RequestData& data);
// The answer's body as the request asked for it.
ResponseData decodeResponseBody(const HttpAdapterResponse& response, ResponseType type);
// The text of decoded data for log lines: JSON as its text, none as "null".
std::optional<QString> responseDataText(const ResponseData& data);

}  // namespace qirvo::services
