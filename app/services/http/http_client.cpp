/*
 * Carries a request from its description to a decoded response. request() drives the steps:
 * merge() adds the client's defaults and runs the interceptors, send() calls the adapter under an
 * optional time limit and cancellation, and the body is decoded before the status is judged.
 * Standard exceptions from merging and sending are turned into HttpClientError, so callers can
 * decide by its kind.
 */
#include "app/services/http/http_client.h"

#include "app/services/http/qt_network_adapter.h"
#include "app/state/async/completer.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/with_timeout.h"

namespace qirvo::services {
namespace {

bool isJsonContentType(const QString& contentType) {
  // Parameters are cut off before comparing: "application/json; charset=utf-8" counts as JSON, and
  // so does "application/problem+json" by its suffix.
  const QString mime = contentType.section(';', 0, 0).trimmed().toLower();
  return mime == "application/json" || mime.endsWith("+json") || mime == "text/json";
}

// The frame keeps the adapter alive while the request runs, also after a
// caller stopped waiting.
QCoro::Task<HttpAdapterResponse> fetchKeeping(std::shared_ptr<HttpClientAdapter> adapter, HttpRequestOptions options,
                                              std::optional<BodyStream> body) {
  // Copied first because the order in which arguments are evaluated is unspecified; the move of
  // options could otherwise empty the token before it is passed.
  auto cancel = options.cancel;
  co_return co_await adapter->fetch(std::move(options), std::move(body), std::move(cancel));
}

// Passes either outcome of the adapter to the completer. The parameters are held by value because
// this task can outlive the send() that started it.
QCoro::Task<> settleFrom(std::shared_ptr<HttpClientAdapter> adapter, HttpRequestOptions options,
                         std::optional<BodyStream> body, async::Completer<HttpAdapterResponse> answer) {
  try {
    answer.complete(co_await fetchKeeping(std::move(adapter), std::move(options), std::move(body)));
  } catch (...) {
    answer.completeError(std::current_exception());
  }
}

HttpClientError withRequest(HttpClientError error, const HttpRequestOptions& request) {
  error.setRequest(request);
  return error;
}

}  // namespace

QString httpErrorKindName(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case HttpErrorKind::sendTimeout: return QStringLiteral("sendTimeout");
    case HttpErrorKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case HttpErrorKind::badCertificate: return QStringLiteral("badCertificate");
    case HttpErrorKind::badResponse: return QStringLiteral("badResponse");
    case HttpErrorKind::cancelled: return QStringLiteral("cancelled");
    case HttpErrorKind::connectionError: return QStringLiteral("connectionError");
    case HttpErrorKind::unknown: return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

HttpHeaders::HttpHeaders(std::initializer_list<std::pair<QString, QString>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

// Keeps at most one entry per name, ignoring case, which lets value() stop at the first match. A
// replaced entry keeps its position but takes the new spelling of the name.
void HttpHeaders::set(const QString& name, const QString& value) {
  for (auto& entry : entries_)
    if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
      entry = {name, value};
      return;
    }
  entries_.append({name, value});
}

std::optional<QString> HttpHeaders::value(const QString& name) const {
  for (const auto& entry : entries_)
    if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return entry.second;
  return std::nullopt;
}

void HttpHeaders::remove(const QString& name) {
  entries_.removeIf([&name](const auto& entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// The lookup is exact, unlike in HttpHeaders, so the name must be given in lower case. Of several
// values the first is returned, and a missing header gives an empty string.
QString HttpResponse::header(const QString& lowerCaseName) const {
  const auto it = headers.constFind(lowerCaseName);
  return it == headers.constEnd() || it->isEmpty() ? QString() : it->first();
}

HttpClientError::HttpClientError(HttpErrorKind kind, QString message, QString error,
                                 std::optional<HttpResponse> response)
    : std::runtime_error((QString(kTypeName) + " [" + httpErrorKindName(kind) + "]: " + message).toStdString()),
      kind_(kind),
      message_(std::move(message)),
      error_(std::move(error)),
      response_(std::move(response)) {
  // An error built from a response takes its request from there, so the bad-status error needs no
  // withRequest().
  if (response_) request_ = response_->request;
}

HttpClientAdapter::~HttpClientAdapter() = default;

HttpClient::HttpClient(HttpBaseOptions options, std::shared_ptr<HttpClientAdapter> adapter,
                       std::shared_ptr<async::TimerFactory> timers)
    : options_(std::move(options)),
      adapter_(adapter ? std::move(adapter) : std::make_shared<QtNetworkAdapter>()),
      timers_(timers ? std::move(timers) : std::make_shared<async::SystemTimerFactory>()) {}

HttpClient::~HttpClient() = default;

HttpRequestOptions HttpClient::merge(HttpRequestOptions request) const {
  HttpRequestOptions merged = std::move(request);
  // The base is prepended as text, not resolved as a URL: a base ending in "/api" with "/x" gives
  // "/api/x", where resolving would drop "/api".
  if (merged.uri.isRelative() && !options_.baseUrl.isEmpty())
    merged.uri = QUrl(options_.baseUrl + merged.uri.toString(QUrl::FullyEncoded));
  // The client's headers go in first and the request's are set over them, so the request wins even
  // when the names differ in case.
  HttpHeaders headers = options_.headers;
  for (const auto& [name, value] : merged.headers.entries()) headers.set(name, value);
  merged.headers = std::move(headers);
  if (!merged.connectTimeout) merged.connectTimeout = options_.connectTimeout;
  if (!merged.receiveTimeout) merged.receiveTimeout = options_.receiveTimeout;
  if (!merged.sendTimeout) merged.sendTimeout = options_.sendTimeout;
  if (!merged.responseType) merged.responseType = options_.responseType;
  // Interceptors run last and see the final headers and time-outs. Each one works on what those
  // before it left, and its changes override both the request and the defaults.
  for (const auto& interceptor : interceptors_)
    if (interceptor.onRequest) interceptor.onRequest(merged);
  return merged;
}

QCoro::Task<HttpAdapterResponse> HttpClient::send(HttpRequestOptions merged) {
  auto body = bodyStreamOf(merged.data);
  // With neither a limit nor a cancellable token nobody can leave early, so the adapter is awaited
  // directly.
  if (!merged.callerTimeout && !merged.cancel.stop_possible())
    co_return co_await fetchKeeping(adapter_, std::move(merged), std::move(body));
  async::Completer<HttpAdapterResponse> answer;
  answer.markHandled();  // an answer after the caller left is nobody's
  // A cancellation settles the answer first; the adapter's own comes too late then.
  std::stop_callback onCancel(merged.cancel, [answer]() mutable { answer.completeError(async::CancelledError()); });
  // Read before merged is moved into the task below.
  const std::optional<Millis> limit = merged.callerTimeout;
  // The task owns the options and the body, so when the limit expires only the waiting ends; the
  // time-out itself does not request cancellation.
  async::spawnGuarded(settleFrom(adapter_, std::move(merged), std::move(body), answer), "HttpClient request");
  if (!limit) co_return co_await answer.future();
  co_return co_await async::withTimeout(*timers_, answer.future(), *limit);
}

QCoro::Task<HttpResponse> HttpClient::request(HttpRequestOptions request) {
  HttpRequestOptions merged;
  try {
    merged = merge(std::move(request));
  } catch (const HttpClientError&) {
    // An interceptor's own HttpClientError keeps its kind; without this clause the next one would
    // wrap it as unknown.
    throw;
  } catch (const std::exception& e) {
    throw HttpClientError(HttpErrorKind::unknown, QString::fromUtf8(e.what()), QString::fromUtf8(e.what()));
  }
  HttpAdapterResponse raw;
  try {
    // send() gets a copy, because the handlers below and the response still need merged.
    raw = co_await send(merged);
  } catch (const HttpClientError& e) {
    throw withRequest(e, merged);
  } catch (const async::TimeoutError& e) {
    // Expiry of the caller's limit is reported as receiveTimeout, the same kind an adapter can use
    // for its own time-out.
    throw withRequest(HttpClientError(HttpErrorKind::receiveTimeout, QString::fromUtf8(e.what())), merged);
  } catch (const async::CancelledError&) {
    throw withRequest(HttpClientError(HttpErrorKind::cancelled, QStringLiteral("The request was cancelled.")), merged);
  } catch (const std::exception& e) {
    throw withRequest(HttpClientError(HttpErrorKind::unknown, QString::fromUtf8(e.what()), QString::fromUtf8(e.what())),
                      merged);
  }
  // An answer may have arrived although the token was stopped meanwhile; it is dropped, so a
  // cancelled request does not return a response.
  if (merged.cancel.stop_requested())
    throw withRequest(HttpClientError(HttpErrorKind::cancelled, QStringLiteral("The request was cancelled.")), merged);
  HttpResponse response{merged, raw.statusCode, raw.headers, decodeResponseBody(raw, *merged.responseType)};
  // 204 is returned, while 304 and 404 throw. Decoding came first, so the error carries the
  // readable body.
  if (response.statusCode < 200 || response.statusCode > 299)
    throw HttpClientError(HttpErrorKind::badResponse,
                          "The request returned an invalid status code of " + QString::number(response.statusCode) + ".",
                          {}, std::move(response));
  co_return response;
}

std::optional<BodyStream> bodyStreamOf(const RequestData& data) {
  // Invalid UTF-8 inside a string is replaced by U+FFFD; the default handler would make dump()
  // throw.
  if (const auto* json = std::get_if<Json>(&data))
    return BodyStream{QByteArray::fromStdString(json->dump(-1, ' ', false, Json::error_handler_t::replace))};
  if (const auto* text = std::get_if<QString>(&data)) return BodyStream{text->toUtf8()};
  if (const auto* bytes = std::get_if<QByteArray>(&data)) return BodyStream{*bytes};
  return std::nullopt;
}

ResponseData decodeResponseBody(const HttpAdapterResponse& response, ResponseType type) {
  if (type == ResponseType::bytes) return response.body;
  if (type == ResponseType::plain) return QString::fromUtf8(response.body);
  const auto contentType = response.headers.constFind(QStringLiteral("content-type"));
  if (contentType == response.headers.constEnd() || contentType->isEmpty() || !isJsonContentType(contentType->first()))
    return QString::fromUtf8(response.body);
  // Only a body that is not JSON needs its text: blank ones are none, others stay
  // text, so that the reader sees what came.
  Json decoded = Json::parse(response.body.cbegin(), response.body.cend(), nullptr, /*allow_exceptions=*/false);
  // A body of "null" is valid JSON and is returned as JSON null, which stays distinct from the
  // empty result for a blank body.
  if (!decoded.is_discarded()) return decoded;
  QString text = QString::fromUtf8(response.body);
  if (text.trimmed().isEmpty()) return std::monostate{};
  return text;
}

// JSON is serialised anew in compact form, so its spacing can differ from what was received. A
// response without data gives none.
std::optional<QString> responseDataText(const ResponseData& data) {
  if (const auto* json = std::get_if<Json>(&data))
    return QString::fromStdString(json->dump(-1, ' ', false, Json::error_handler_t::replace));
  if (const auto* text = std::get_if<QString>(&data)) return *text;
  if (const auto* bytes = std::get_if<QByteArray>(&data)) return QString::fromUtf8(*bytes);
  return std::nullopt;
}

}  // namespace qirvo::services
