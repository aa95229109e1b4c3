#include "app/services/http/vuvadar_client_adapter.h"

#include <QMetaObject>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <stop_token>

#include "app/services/http/app_http_client.h"
#include "app/services/vuvadar/credential_redaction.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::services {
namespace {

constexpr int kLibraryDefaultSeconds = 10;
// How often a cancel is tried again while the library does not know the request
// yet (it waits for a worker, or is being read).
constexpr std::chrono::milliseconds kCancelRetry{20};

std::atomic<quint64> requestCounter{0};

// A limit of zero or less is no limit, as the platform transport reads it.
Millis setLimit(const std::optional<Millis>& limit) { return limit && limit->count() > 0 ? *limit : Millis(0); }

int timeLimitSeconds(const HttpRequestOptions& options) {
  // The library has one limit for the whole exchange: the connection and the
  // answer together; the caller's own wait caps it, so a caller that gave up
  // does not leave the exchange running on.
  Millis limit = setLimit(options.connectTimeout) + setLimit(options.receiveTimeout);
  if (limit.count() == 0) limit = std::chrono::seconds(kLibraryDefaultSeconds);
  if (const Millis caller = setLimit(options.callerTimeout); caller.count() > 0) limit = std::min(limit, caller);
  // Whole seconds, rounded up: a limit below one second must not become the
  // library's 0, which it reads as its own 10 s.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  return static_cast<int>(std::clamp<std::int64_t>(seconds, 1, std::numeric_limits<int>::max()));
}

// Ends the library's request when the caller stops it. The library only knows
// a request once a worker has handed it over: a stop before that is tried again
// until the library takes it or the request is over, so that a request stopped
// while it waited for a worker does not hold one when it gets there.
class LibraryCancel {
 public:
  LibraryCancel(int (*cancel)(const char*), QByteArray id) : cancel_(cancel), id_(std::move(id)) {}

  void operator()() {
    if (cancel_(id_.constData())) return;
    // May run on any thread; the retries run on the thread of the request.
    QMetaObject::invokeMethod(
        &retries_,
        [this] {
          auto* timer = new QTimer(&retries_);
          QObject::connect(timer, &QTimer::timeout, &retries_, [this, timer] {
            if (cancel_(id_.constData())) timer->stop();
          });
          timer->start(kCancelRetry);
        },
        Qt::QueuedConnection);
  }

 private:
  int (*cancel_)(const char*);
  QByteArray id_;
  QObject retries_;  // on the request's thread; its timer goes with the request
};

QString libraryText(const QString& text) { return shell::sensitiveVuvaDarMessage(redactCredentials(text)); }

}  // namespace

HttpErrorKind classifyVuvaDarError(const QString& error) {
  const QString text = error.toLower();
  if (text.contains("timeout") || text.contains(QStringLiteral("超时"))) return HttpErrorKind::connectionTimeout;
  if (text.contains("cancel") || text.contains(QStringLiteral("取消"))) return HttpErrorKind::cancelled;
  if (text.contains("connect") || text.contains(QStringLiteral("连接"))) return HttpErrorKind::connectionError;
  return HttpErrorKind::unknown;
}

QString nextVuvaDarRequestId() { return "qrvo-" + QString::number(++requestCounter); }

VuvaDarClientAdapter::VuvaDarClientAdapter(std::weak_ptr<VuvaDarService> service, VuvaDarLogSink log)
    : service_(std::move(service)), log_(std::move(log)) {}

VuvaDarHttpRequest VuvaDarClientAdapter::toLibraryRequest(const HttpRequestOptions& options,
                                                          const std::optional<BodyStream>& body, QString id) {
  VuvaDarHttpRequest request;
  if (body) {
    QByteArray bytes;
    for (const QByteArray& chunk : *body) bytes += chunk;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
      throw HttpClientError(HttpErrorKind::unknown, QStringLiteral("The request body is not valid UTF-8."),
                            QStringLiteral("FormatException: Invalid UTF-8 byte"));
    request.body = std::move(text);
  } else if (const auto* json = std::get_if<Json>(&options.data); json && json->is_object()) {
    request.body = QString::fromStdString(json->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  for (const auto& [name, value] : options.headers.entries()) request.headers.insert(name, value);
  request.id = std::move(id);
  request.method = options.method;
  request.url = options.uri.toString(QUrl::FullyEncoded);
  request.timeoutSeconds = timeLimitSeconds(options);
  return request;
}

QCoro::Task<HttpAdapterResponse> VuvaDarClientAdapter::fetch(HttpRequestOptions options,
                                                             std::optional<BodyStream> body, std::stop_token cancel) {
  VuvaDarHttpRequest request = toLibraryRequest(options, body, nextVuvaDarRequestId());
  log_(VuvaDarLogLevel::info, "VUVADAR",
       request.method + " " + shell::SensitiveValue(redactCredentials(request.url)).toString());
  const std::shared_ptr<VuvaDarService> service = service_.lock();
  if (!service) throw HttpClientError(HttpErrorKind::unknown, libraryText("VuvaDarService is gone"));
  if (cancel.stop_requested())
    throw HttpClientError(HttpErrorKind::cancelled, QStringLiteral("The request was cancelled."));
  // The export outlives the service (the library is never closed), so the stop
  // may come from any thread at any time until the request is over.
  std::optional<LibraryCancel> libraryCancel;
  std::optional<std::stop_callback<std::reference_wrapper<LibraryCancel>>> onStop;
  if (service->bindings() && service->bindings()->cancel) {
    libraryCancel.emplace(service->bindings()->cancel, request.id.value_or(QString()).toUtf8());
    onStop.emplace(cancel, std::ref(*libraryCancel));
  }
  VuvaDarHttpResponse answer;
  try {
    answer = co_await service->requestAsync(std::move(request));
  } catch (const std::exception& e) {
    const QString why = libraryText(QString::fromUtf8(e.what()));
    throw HttpClientError(HttpErrorKind::unknown, why, why);
  }
  if (answer.statusCode == -1 || answer.error) {
    const QString error = answer.error.value_or(QString());
    const QString why = libraryText(error);
    throw HttpClientError(classifyVuvaDarError(error), why, why);
  }
  HttpAdapterResponse response;
  response.statusCode = answer.statusCode;
  if (answer.headers)
    for (auto it = answer.headers->cbegin(); it != answer.headers->cend(); ++it)
      response.headers.insert(it.key().toLower(), QStringList{it.value()});
  response.body = answer.body.value_or(QString()).toUtf8();
  co_return response;
}

void installVuvaDarAdapter(AppHttpClient& holder, std::weak_ptr<VuvaDarService> service, const VuvaDarLogSink& log) {
  log(VuvaDarLogLevel::info, "Request", QStringLiteral("切换到 VuvaDar 适配器..."));
  holder.client().setAdapter(std::make_shared<VuvaDarClientAdapter>(std::move(service), log));
  log(VuvaDarLogLevel::info, "Request", QStringLiteral("已切换到 VuvaDar 适配器"));
}

}  // namespace qirvo::services
