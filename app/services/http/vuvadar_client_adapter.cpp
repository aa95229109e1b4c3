#include "app/services/http/vuvadar_client_adapter.h"

#include <QStringDecoder>

#include <atomic>

#include "app/services/http/app_http_client.h"
#include "app/services/vuvadar/credential_redaction.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::services {
namespace {

constexpr int kLibraryDefaultSeconds = 10;

std::atomic<quint64> requestCounter{0};

int timeLimitSeconds(const HttpRequestOptions& options) {
  const std::optional<Millis> limit = options.connectTimeout ? options.connectTimeout : options.receiveTimeout;
  if (!limit) return kLibraryDefaultSeconds;
  // Below a second gives 0, which the library reads as its own 10 s.
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*limit).count());
}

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
                                                             std::optional<BodyStream> body, std::stop_token) {
  VuvaDarHttpRequest request = toLibraryRequest(options, body, nextVuvaDarRequestId());
  log_(VuvaDarLogLevel::info, "VUVADAR",
       request.method + " " + shell::SensitiveValue(redactCredentials(request.url)).toString());
  const std::shared_ptr<VuvaDarService> service = service_.lock();
  if (!service) throw HttpClientError(HttpErrorKind::unknown, libraryText("VuvaDarService is gone"));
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
