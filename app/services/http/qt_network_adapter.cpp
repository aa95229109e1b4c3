#include "app/services/http/qt_network_adapter.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "app/state/async/completer.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::services {
namespace {

enum class Stopped { no, connectTimeout, receiveTimeout, cancelled };

HttpErrorKind kindOf(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::TimeoutError: return HttpErrorKind::connectionTimeout;
    case QNetworkReply::OperationCanceledError: return HttpErrorKind::cancelled;
    case QNetworkReply::SslHandshakeFailedError: return HttpErrorKind::badCertificate;
    default: break;
  }
  // Network-layer (1..99) and proxy (101..199) failures: nothing usable came back.
  if (error < QNetworkReply::ContentAccessDenied) return HttpErrorKind::connectionError;
  return HttpErrorKind::unknown;
}

QString millisText(std::optional<Millis> limit) { return QString::number(limit ? limit->count() : 0); }

}  // namespace

QtNetworkAdapter::QtNetworkAdapter(std::shared_ptr<async::TimerFactory> timers)
    : timers_(timers ? std::move(timers) : std::make_shared<async::SystemTimerFactory>()) {}

QtNetworkAdapter::~QtNetworkAdapter() = default;

QCoro::Task<HttpAdapterResponse> QtNetworkAdapter::fetch(HttpRequestOptions options, std::optional<BodyStream> body,
                                                         std::stop_token cancel) {
  if (!manager_) manager_ = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(options.uri);
  for (const auto& [name, value] : options.headers.entries()) request.setRawHeader(name.toUtf8(), value.toUtf8());
  QByteArray payload;
  if (body)
    for (const QByteArray& chunk : *body) payload += chunk;
  QPointer<QNetworkReply> reply = manager_->sendCustomRequest(request, options.method.toUtf8(), payload);

  async::Completer<> finished;
  Stopped stopped = Stopped::no;
  std::unique_ptr<async::Timer> connectTimer, receiveTimer;
  const auto stop = [&stopped, reply](Stopped why) {
    if (stopped != Stopped::no || !reply) return;
    stopped = why;
    reply->abort();
  };
  const auto armReceive = [&] {
    if (options.receiveTimeout && options.receiveTimeout->count() > 0)
      receiveTimer = timers_->singleShot(*options.receiveTimeout, [&stop] { stop(Stopped::receiveTimeout); });
  };
  QObject::connect(reply, &QNetworkReply::finished, [finished]() mutable { finished.complete(); });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] {
    connectTimer.reset();
    armReceive();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, [&] {
    if (receiveTimer) armReceive();
  });
  if (options.connectTimeout && options.connectTimeout->count() > 0)
    connectTimer = timers_->singleShot(*options.connectTimeout, [&stop] { stop(Stopped::connectTimeout); });
  std::stop_callback onCancel(cancel, [&stop] { stop(Stopped::cancelled); });

  co_await finished.future();
  connectTimer.reset();
  receiveTimer.reset();
  reply->disconnect();
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply.data(), [](QNetworkReply* r) { r->deleteLater(); });

  switch (stopped) {
    case Stopped::connectTimeout:
      throw HttpClientError(HttpErrorKind::connectionTimeout,
                            "The request connection took longer than " + millisText(options.connectTimeout) + " ms.");
    case Stopped::receiveTimeout:
      throw HttpClientError(HttpErrorKind::receiveTimeout,
                            "The request took longer than " + millisText(options.receiveTimeout) + " ms to receive data.");
    case Stopped::cancelled:
      throw HttpClientError(HttpErrorKind::cancelled, QStringLiteral("The request was cancelled."));
    case Stopped::no: break;
  }
  const QVariant status = owned->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = owned->error();
  // An HTTP status is an answer, whatever the platform thinks of it; the client validates it.
  const bool answered = status.isValid() && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied);
  if (!answered) throw HttpClientError(kindOf(error), owned->errorString(), owned->errorString());
  HttpAdapterResponse response;
  response.statusCode = status.toInt();
  for (const auto& [name, value] : owned->rawHeaderPairs())
    response.headers[QString::fromLatin1(name).toLower()].append(QString::fromUtf8(value));
  response.body = owned->readAll();
  co_return response;
}

}  // namespace qirvo::services
